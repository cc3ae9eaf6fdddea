// Runs the order answers fuzz target on random scripts from a fixed seed (for compilers
// without libFuzzer): an open answer with the columns NAME and N and a few orders, some on
// key columns, then a create-order answer of either form, then answers for what follows
// (the end of data, bare successes, drop answers with column maps), each of them now and
// then cut, lengthened or filled with noise. Argument: the number of inputs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

std::mt19937 rng(20261215);
uint32_t Pick(uint32_t n) { return uint32_t(rng() % n); }

void Put16(Bytes& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void Put32(Bytes& b, uint32_t v)
{
    Put16(b, uint16_t(v));
    Put16(b, uint16_t(v >> 16));
}

void PutText(Bytes& b, const std::string& s)
{
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
}

// A 16-byte header (the length word is set by the target) and the payload.
Bytes Answer(uint16_t code, uint16_t flags, uint16_t result, uint16_t p2, uint16_t p3, const Bytes& payload = {})
{
    Bytes f(2, 0);
    for (uint16_t w : {code, uint16_t(0), uint16_t(0), flags, result, p2, p3})
        Put16(f, w);
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// 22 bytes: flags, type, length, decimals, id, name.
void ColumnRecord(Bytes& b, uint16_t flags, uint16_t type, uint16_t length, uint16_t id, const std::string& name)
{
    for (uint16_t w : {flags, type, length, uint16_t(0), id})
        Put16(b, w);
    Bytes n(12, 0);
    for (size_t i = 0; i < name.size() && i < 12; ++i)
        n[i] = uint8_t(name[i]);
    b.insert(b.end(), n.begin(), n.end());
}

std::string Name()
{
    static const char* names[] = {"A", "FZ", "TG", "FUZZ", "NAME", "", "ABCDEFGHIJKLMNOP", "X1"};
    return names[Pick(8)];
}

Bytes OpenAnswer()
{
    const uint16_t extra = uint16_t(Pick(3));
    const uint16_t keyColumns = uint16_t(Pick(3));
    const uint16_t l = uint16_t(2 + extra);
    Bytes p;
    std::vector<bool> ordered;
    for (uint16_t i = 0; i < l + keyColumns; ++i) {
        const bool key = i >= l;
        const bool order = key || Pick(2);
        uint16_t flags = uint16_t((order ? 0x0001 : 0) | (key ? 0x0002 : 0) | (Pick(4) == 0 ? 0x0030 : 0));
        const uint16_t types[] = {1, 2, 4, 8, 2048};
        const uint16_t type = i == 0 ? 1 : i == 1 ? 2 : types[Pick(5)];
        ColumnRecord(p, flags, type, i == 0 ? 10 : uint16_t(1 + Pick(12)), uint16_t(i + 1),
                     i == 0   ? "NAME"
                     : i == 1 ? "N"
                              : "C" + std::to_string(i));
        ordered.push_back(order);
    }
    uint16_t k = 0;
    for (bool o : ordered)
        k = uint16_t(k + o);
    Put16(p, k);
    for (uint16_t i = 0; i < k; ++i)
        Put32(p, Pick(4) == 0 ? rng() : 1 + Pick(9));
    for (uint16_t i = 0; i < k; ++i) {
        PutText(p, Name());
        PutText(p, Name());
        PutText(p, Pick(2) ? "NAME" : "LOWER(NAME)");
    }
    return Answer(3, uint16_t(0x0001 | (Pick(4) == 0 ? 0x0020 : 0)), l, uint16_t(l + keyColumns), uint16_t(1 + Pick(5)),
                  p);
}

Bytes Map(size_t words)
{
    Bytes m;
    const uint16_t choices[] = {0, 0, 0x0004, 0x0040, 0x0080, 0x0100};
    for (size_t i = 0; i < words; ++i)
        Put16(m, choices[Pick(6)]);
    return m;
}

Bytes CreateAnswer()
{
    const bool record = Pick(3) != 0;
    Bytes p;
    Put32(p, Pick(4) == 0 ? rng() : 10 + Pick(5));
    if (record) {
        const uint16_t types[] = {1, 2, 4, 8, 2048, 64, 7};
        const uint16_t length = Pick(5) == 0 ? uint16_t(rng()) : uint16_t(Pick(40));
        ColumnRecord(p, Pick(5) == 0 ? uint16_t(0) : uint16_t(0x0002), types[Pick(7)], length, uint16_t(Pick(20)),
                     Name());
    }
    const Bytes map = Map(Pick(8));
    p.insert(p.end(), map.begin(), map.end());
    return Answer(17, uint16_t(0x0001 | (record ? 0x0080 : 0)), 0, uint16_t(Pick(4) == 0 ? rng() : Pick(8)), 0, p);
}

// A positioning answer at the end of the data, with no record.
Bytes EndOfData()
{
    Bytes eod;
    Put32(eod, 1 + Pick(3));
    return Answer(1007, 0x000D, 0, 4, 0, eod);
}

// What answers the requests after the creation.
Bytes Later()
{
    switch (Pick(5)) {
    case 0:
    case 1: return EndOfData();
    case 2: return Answer(18, 0x0001, 0, 0, 0, Map(Pick(8)));
    case 3: return Answer(uint16_t(Pick(100)), 0x0001, 0, 0, 0);
    default: return Answer(0, uint16_t(rng()), 0, 0, 0, Bytes(Pick(40), 0));
    }
}

// Now and then a frame loses its end, gains bytes or gets noise.
Bytes Mutate(Bytes f)
{
    switch (Pick(12)) {
    case 0: f.resize(Pick(uint32_t(f.size()) + 1)); break;
    case 1: f.resize(f.size() + 1 + Pick(30), uint8_t(rng())); break;
    case 2:
        for (int i = 0; i < 4 && !f.empty(); ++i)
            f[Pick(uint32_t(f.size()))] = uint8_t(rng());
        break;
    default: break;
    }
    return f;
}

void PutFrame(Bytes& in, const Bytes& f)
{
    in.push_back(uint8_t(f.size() >> 8));
    in.push_back(uint8_t(f.size()));
    in.insert(in.end(), f.begin(), f.end());
}

}  // namespace

int main(int argc, char** argv)
{
    const long runs = argc > 1 ? std::atol(argv[1]) : 500;
    for (long i = 0; i < runs; ++i) {
        Bytes in{uint8_t(rng())};
        PutFrame(in, Mutate(OpenAnswer()));
        PutFrame(in, Mutate(EndOfData()));  // the move to the top
        PutFrame(in, Mutate(CreateAnswer()));
        for (uint32_t n = Pick(12); n > 0; --n)
            PutFrame(in, Mutate(Later()));
        LLVMFuzzerTestOneInput(in.data(), in.size());
    }
    std::printf("%ld passed, 0 failed\n", runs);
    return 0;
}
