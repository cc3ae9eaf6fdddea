#!/usr/bin/env python3
"""Writes a sample local table for ntx2kel: customer.dbf (invented customers) and two
index files on it, custno.ntx (key CUSTNO) and city.ntx (key UPPER(CITY)), each one
header page and one leaf page of keys. Deterministic: the same files on every run.
Usage: make_sample_ntx.py OUTPUT_DIR"""
import os
import struct
import sys

FIELDS = [("CUSTNO", "N", 6, 0), ("NAME", "C", 30, 0), ("CITY", "C", 20, 0)]
CUSTOMERS = [
    (1, "Hilde Falkner", "Brisach"), (2, "Tilde Brenner", "Ironvale"),
    (3, "Quirin Brenner", "Dunhaven"), (4, "Jana Brenner", "Elmstead"),
    (5, "Fenna Falkner", "Dunhaven"), (6, "Oskar Lindqvist", "Arnwald"),
    (7, "Petra Nyholm", "Glenmark"), (8, "Milan Eskola", "Coldmoor"),
]
PAGE = 1024


def field_text(value, length, numeric):
    text = str(value)
    return (text.rjust(length) if numeric else text.ljust(length))[:length]


def write_dbf(path):
    header_len = 32 + 32 * len(FIELDS) + 1
    record_len = 1 + sum(f[2] for f in FIELDS)
    out = bytearray(struct.pack("<B3BIHH20x", 0x03, 126, 12, 14, len(CUSTOMERS), header_len, record_len))
    for name, kind, length, dec in FIELDS:
        out += struct.pack("<11sc4xBB14x", name.encode("ascii"), kind.encode("ascii"), length, dec)
    out += b"\x0d"
    for row in CUSTOMERS:
        out += b" " + b"".join(field_text(v, f[2], f[1] == "N").encode("ascii") for v, f in zip(row, FIELDS))
    out += b"\x1a"
    with open(path, "wb") as f:
        f.write(out)


def write_ntx(path, key_expr, key_of, key_len):
    item_len = 8 + key_len
    max_items = (PAGE - 4) // (item_len + 2) - 1
    max_items -= max_items % 2
    header = struct.pack("<HHIIHHHHH", 6, 1, PAGE, 0, item_len, key_len, 0, max_items, max_items // 2)
    header += key_expr.encode("ascii").ljust(256, b"\0") + b"\0"
    header = header.ljust(PAGE, b"\0")
    keys = sorted((key_of(row), n + 1) for n, row in enumerate(CUSTOMERS))
    offsets_len = 2 + 2 * (max_items + 1)
    offsets = [offsets_len + i * item_len for i in range(max_items + 1)]
    page = struct.pack("<H", len(keys)) + b"".join(struct.pack("<H", o) for o in offsets)
    for key, recno in keys:
        page += struct.pack("<II", 0, recno) + key.encode("ascii")
    with open(path, "wb") as f:
        f.write(header + page.ljust(PAGE, b"\0"))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    write_dbf(os.path.join(out, "customer.dbf"))
    write_ntx(os.path.join(out, "custno.ntx"), "CUSTNO", lambda r: field_text(r[0], 6, True), 6)
    write_ntx(os.path.join(out, "city.ntx"), "UPPER(CITY)", lambda r: field_text(r[2], 20, False).upper(), 20)


if __name__ == "__main__":
    main()
