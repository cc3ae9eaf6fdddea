#!/usr/bin/env python3
"""Writes server/data/sample.json: kelsrv's sample seed, a CUSTOMER table of invented
customers with a memo column. Deterministic: the same file on every run."""
import argparse
import json
import os
import random

RECORDS = 300
FIRST = ["Ada", "Bruno", "Clara", "Dario", "Elin", "Fenna", "Goran", "Hilde", "Ivo", "Jana",
         "Kasper", "Lotte", "Milan", "Nora", "Oskar", "Petra", "Quirin", "Rosa", "Sven", "Tilde"]
LAST = ["Abendroth", "Brenner", "Corvin", "Dahlberg", "Eskola", "Falkner", "Grauwin", "Holm",
        "Ingram", "Jessen", "Kolbe", "Lindqvist", "Marek", "Nyholm", "Olsen", "Pirrung"]
CITIES = ["Arnwald", "Brisach", "Coldmoor", "Dunhaven", "Elmstead", "Farrow Bay", "Glenmark",
          "Hollowick", "Ironvale", "Juniper"]
NOTES = ["Prefers delivery in the morning.", "Pays by invoice; reminder after 30 days.",
         "Asked for the spring catalogue.", "Long-standing customer, handle with care.",
         "Moved to a new address last year.", "Interested in bulk orders."]


def record(rng, n):
    since = "" if n % 23 == 0 else "%04d-%02d-%02d" % (rng.randint(1985, 2024), rng.randint(1, 12),
                                                       rng.randint(1, 28))
    notes = "" if n % 5 == 0 else " ".join(rng.sample(NOTES, rng.randint(1, 3)))
    values = [n, "%s %s" % (rng.choice(FIRST), rng.choice(LAST)), rng.choice(CITIES), since,
              rng.random() < 0.8, round(rng.uniform(-500, 20000), 2), notes]
    return {"values": values, "deleted": n % 37 == 0}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("output", nargs="?",
                        default=os.path.join(os.path.dirname(__file__), "..", "server", "data", "sample.json"),
                        help="the seed file to write (default: server/data/sample.json)")
    out = parser.parse_args().output
    rng = random.Random(20261214)
    table = {
        "name": "CUSTOMER",
        "memoTranslated": True,
        "columns": [
            {"name": "CUSTNO", "type": "int32", "length": 6},
            {"name": "NAME", "type": "character", "length": 30},
            {"name": "CITY", "type": "character", "length": 20},
            {"name": "SINCE", "type": "date"},
            {"name": "ACTIVE", "type": "logical"},
            {"name": "BALANCE", "type": "double", "length": 12, "decimals": 2},
            {"name": "NOTES", "type": "memo"},
        ],
        # CUSTNO and NAME are single-order bags (KELNTX opens them); BYCITY is a tag of the
        # table's structural bag, which a KELCDX area opens with the table.
        "orders": [{"name": "CUSTNO", "key": "CUSTNO"}, {"name": "NAME", "key": "NAME"},
                   {"name": "BYCITY", "key": "CITY", "bag": "CUSTOMER"}],
    }
    records = [json.dumps(record(rng, n)) for n in range(1, RECORDS + 1)]
    # The structure indented, one record a line.
    head = json.dumps({"tables": [dict(table, records=[])]}, indent=1)
    head = head.replace('"records": []', '"records": [\n' + ",\n".join(records) + "\n   ]")
    with open(out, "w", encoding="ascii") as f:
        f.write(head + "\n")


if __name__ == "__main__":
    main()
