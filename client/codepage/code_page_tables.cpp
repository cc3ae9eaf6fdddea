#include "client/codepage/code_page_tables.h"

#include "platform/runtime/memory.h"

namespace kel {

namespace {

using Letters = std::array<uint8_t, kCodePageLetters>;

// Ś Ź ś ź Ł Ą Ż ł ą ż Ć Ę Ń Ó ć ę ń ó
constexpr Letters kMazovia{0x98, 0xA0, 0x9E, 0xA6, 0x9C, 0x8F, 0xA1, 0x92, 0x86,
                           0xA7, 0x95, 0x90, 0xA5, 0xA3, 0x8D, 0x91, 0xA4, 0xA2};
constexpr Letters kWindows1250{0x8C, 0x8F, 0x9C, 0x9F, 0xA3, 0xA5, 0xAF, 0xB3, 0xB9,
                               0xBF, 0xC6, 0xCA, 0xD1, 0xD3, 0xE6, 0xEA, 0xF1, 0xF3};
constexpr Letters kIso8859_2{0xA6, 0xAC, 0xB6, 0xBC, 0xA3, 0xA1, 0xAF, 0xB3, 0xB1,
                             0xBF, 0xC6, 0xCA, 0xD1, 0xD3, 0xE6, 0xEA, 0xF1, 0xF3};
constexpr Letters kCp852{0x97, 0x8D, 0x98, 0xAB, 0x9D, 0xA4, 0xBD, 0x88, 0xA5,
                         0xBE, 0x8F, 0xA8, 0xE3, 0xE0, 0x86, 0xA9, 0xE4, 0xA2};

// Where the same 18 letters stand in a code page, in the same order.
constexpr const Letters& LettersOf(int32_t page)
{
    switch (page) {
    case CodePageNo::Mazovia: return kMazovia;
    case CodePageNo::Windows1250: return kWindows1250;
    case CodePageNo::Iso8859_2: return kIso8859_2;
    default: return kCp852;
    }
}

constexpr bool Contains(const uint8_t* list, size_t count, uint8_t b)
{
    for (size_t i = 0; i < count; ++i)
        if (list[i] == b)
            return true;
    return false;
}

constexpr void FillIdentity(uint8_t* table)
{
    for (size_t i = 0; i < kCodePageTableSize; ++i)
        table[i] = uint8_t(i);
}

// Letters go from their client place (r) to their server place (q) and back; then each
// client letter place that is no server letter place swaps, in letter order, with the
// next server letter place that is no client letter place.
constexpr void FillLetterTables(uint8_t* toServer, uint8_t* toClient, uint8_t* shared, const Letters& q,
                                const Letters& r)
{
    size_t sharedCount = 0;
    for (size_t k = 0; k < kCodePageLetters; ++k) {
        toServer[r[k]] = q[k];
        toClient[q[k]] = r[k];
        if (Contains(q.data(), kCodePageLetters, r[k]))
            shared[sharedCount++] = r[k];
    }
    size_t j = 0;
    for (size_t k = 0; k < kCodePageLetters; ++k) {
        if (Contains(shared, sharedCount, r[k]))
            continue;
        while (Contains(shared, sharedCount, q[j]))
            ++j;
        toClient[r[k]] = q[j];
        toServer[q[j]] = r[k];
        ++j;
    }
}

struct TablePair {
    CodePageTable toServer{};
    CodePageTable toClient{};
};

constexpr TablePair BuildFixedPair()
{
    TablePair p;
    Letters shared{};
    FillIdentity(p.toServer.data());
    FillIdentity(p.toClient.data());
    FillLetterTables(p.toServer.data(), p.toClient.data(), shared.data(), kWindows1250, kCp852);
    return p;
}

constexpr TablePair kFixedPair = BuildFixedPair();

}  // namespace

void BuildCodePageTables(CodePageState& st, int32_t serverPage, int32_t clientPage)
{
    if (!st.toServerBuffer)
        st.toServerBuffer = static_cast<uint8_t*>(rt::allocate(kCodePageTableSize));
    if (!st.toClientBuffer)
        st.toClientBuffer = static_cast<uint8_t*>(rt::allocate(kCodePageTableSize));
    FillIdentity(st.toServerBuffer);
    FillIdentity(st.toClientBuffer);
    if (serverPage == CodePageNo::None || clientPage == CodePageNo::None || serverPage == clientPage)
        return;
    st.sharedLetterList.fill(0);
    FillLetterTables(st.toServerBuffer, st.toClientBuffer, st.sharedLetterList.data(), LettersOf(serverPage),
                     LettersOf(clientPage));
}

const CodePageTable& FixedToServerTable() { return kFixedPair.toServer; }
const CodePageTable& FixedToClientTable() { return kFixedPair.toClient; }

}  // namespace kel
