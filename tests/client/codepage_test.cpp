/*
 * Tests the code-page translation between client and server. KELSETCPC and KELSETCPS record the
 * two page numbers. When both are set and differ, they build a pair of 256-byte tables that move
 * each of 18 letters from its place in the client page to its place in the server page. Without
 * active tables, XlateToServer and XlateFromServer fall back to the area's runtime code page, or
 * leave text as it is. The tests check the tables as inverse permutations, count the bytes they
 * move, cover bad arguments, the fixed pair of client page 5, KELCLEAN, and which module exports
 * the functions.
 */
#include "client/codepage/codepage.h"
#include "client/drivers/client_area.h"
#include "client/index_codepage/code_page_functions.h"
#include "client/index_codepage/index_codepage_module.h"
#include "client/session/session_functions.h"
#include "client/startup/client_module.h"
#include "client_fixture.h"
#include "platform/runtime/codepage.h"
#include "platform/runtime/extend.h"
#include "platform/runtime/memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Letters = std::array<uint8_t, 18>;
using Bytes256 = std::array<uint8_t, 256>;

// Ś Ź ś ź Ł Ą Ż ł ą ż Ć Ę Ń Ó ć ę ń ó at their published places.
constexpr Letters kMazovia{0x98, 0xA0, 0x9E, 0xA6, 0x9C, 0x8F, 0xA1, 0x92, 0x86,
                           0xA7, 0x95, 0x90, 0xA5, 0xA3, 0x8D, 0x91, 0xA4, 0xA2};
constexpr Letters kWin1250{0x8C, 0x8F, 0x9C, 0x9F, 0xA3, 0xA5, 0xAF, 0xB3, 0xB9,
                           0xBF, 0xC6, 0xCA, 0xD1, 0xD3, 0xE6, 0xEA, 0xF1, 0xF3};
constexpr Letters kIso8859_2{0xA6, 0xAC, 0xB6, 0xBC, 0xA3, 0xA1, 0xAF, 0xB3, 0xB1,
                             0xBF, 0xC6, 0xCA, 0xD1, 0xD3, 0xE6, 0xEA, 0xF1, 0xF3};
constexpr Letters kCp852{0x97, 0x8D, 0x98, 0xAB, 0x9D, 0xA4, 0xBD, 0x88, 0xA5,
                         0xBE, 0x8F, 0xA8, 0xE3, 0xE0, 0x86, 0xA9, 0xE4, 0xA2};

// Pages 1, 3 and 4 have their own rows; every other page number is checked against the code page
// 852 row.
const Letters& Row(int page)
{
    switch (page) {
    case 1: return kMazovia;
    case 3: return kWin1250;
    case 4: return kIso8859_2;
    default: return kCp852;
    }
}

bool IsLetter(const Letters& row, uint8_t b) { return std::find(row.begin(), row.end(), b) != row.end(); }

Bytes256 AllBytes()
{
    Bytes256 b;
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = uint8_t(i);
    return b;
}

// What each byte value becomes on its way to the server or back.
Bytes256 ToServer(kel::ClientArea* area = nullptr)
{
    // Each entry starts as its own index, so the result is the translation table itself.
    Bytes256 b = AllBytes();
    kel::XlateToServer(area, b.data(), b.size());
    return b;
}
Bytes256 FromServer(kel::ClientArea* area = nullptr)
{
    Bytes256 b = AllBytes();
    kel::XlateFromServer(area, b.data(), b.size());
    return b;
}

// The number of byte values the table moves; 0 means the identity.
int Changed(const Bytes256& t)
{
    int n = 0;
    for (size_t i = 0; i < t.size(); ++i)
        n += t[i] != i;
    return n;
}

void ExpectInversePermutations(const Bytes256& to, const Bytes256& from)
{
    for (size_t i = 0; i < 256; ++i) {
        // Both compositions must be the identity, so no byte is lost or doubled either way.
        EXPECT_EQ(from[to[i]], i) << "byte " << i;
        EXPECT_EQ(to[from[i]], i) << "byte " << i;
    }
}

void SetServer(rt::Item page)
{
    std::vector<rt::Item> args{page};
    rt::call(kel::KELSETCPS, args);
}
void SetClient(rt::Item page)
{
    std::vector<rt::Item> args{page};
    rt::call(kel::KELSETCPC, args);
}
void SetServer(int page) { SetServer(rt::Item::integer(page)); }
void SetClient(int page) { SetClient(rt::Item::integer(page)); }

class CodePageTest : public clienttest::ClientTest {
protected:
    void TearDown() override
    {
        kel::FreeCodePageTables();
        ClientTest::TearDown();
    }
    kel::CodePageState& State() { return kel::Session().codePages; }
    bool Active() const
    {
        const auto& st = kel::Session().codePages;
        // Both directions must be built; a built buffer alone does not count.
        return st.toServerTable && st.toClientTable;
    }
};

TEST_F(CodePageTest, MazoviaClientWindowsServer)
{
    SetClient(1);
    // With only the client page set, nothing is built.
    EXPECT_FALSE(Active());
    SetServer(3);
    ASSERT_TRUE(Active());

    const Bytes256 to = ToServer();
    const Bytes256 from = FromServer();
    for (size_t k = 0; k < 18; ++k)
        EXPECT_EQ(to[kMazovia[k]], kWin1250[k]) << "letter " << k;
    EXPECT_EQ(to[0x86], 0xB9);  // ą
    EXPECT_EQ(from[0xB9], 0x86);
    // Byte 0x8C is freed by Windows-1250 letters and taken by Mazovia's Ś place, so the leftover
    // places swap and the table stays a permutation.
    EXPECT_EQ(to[0x8C], 0x98);  // no letter in Mazovia, Ś in Windows-1250
    EXPECT_EQ(from[0x98], 0x8C);
    // 18 Mazovia places plus 18 Windows-1250 places, less the 4 byte values both rows hold, gives
    // the 32 bytes that move.
    EXPECT_EQ(Changed(to), 32);
    EXPECT_EQ(Changed(from), 32);
    ExpectInversePermutations(to, from);

    // The byte values that are letter places in both pages, in Mazovia row order.
    const std::array<uint8_t, 4> shared{0x9C, 0x8F, 0xA5, 0xA3};
    EXPECT_TRUE(std::equal(shared.begin(), shared.end(), State().sharedLetterList.begin()));

    Bytes256 text = AllBytes();
    kel::XlateToServer(nullptr, text.data(), text.size());
    kel::XlateFromServer(nullptr, text.data(), text.size());
    EXPECT_EQ(text, AllBytes());
}

TEST_F(CodePageTest, WindowsAndIsoShareTwelveLetterPlaces)
{
    SetClient(3);
    SetServer(4);
    ASSERT_TRUE(Active());
    // 12 letters sit at the same byte in both rows and stay put; the other 6 letters in each row
    // give the 6 + 6 = 12 bytes that move.
    EXPECT_EQ(Changed(ToServer()), 12);
    EXPECT_EQ(Changed(FromServer()), 12);
}

TEST_F(CodePageTest, NoActiveTableUnlessBothPagesSetAndDifferent)
{
    SetServer(3);  // client page still 0
    EXPECT_FALSE(Active());
    // A server page alone still builds the buffer, but only as the identity, and it is not made
    // active.
    ASSERT_NE(State().toServerBuffer, nullptr);
    EXPECT_EQ(Changed(ToServer()), 0);
    Bytes256 built;
    std::copy_n(State().toServerBuffer, 256, built.begin());
    EXPECT_EQ(built, AllBytes());

    SetClient(3);
    // The same page on both sides leaves nothing to translate.
    EXPECT_FALSE(Active());

    SetClient(1);
    ASSERT_TRUE(Active());
    uint8_t* buffer = State().toServerBuffer;
    SetServer(0);
    EXPECT_FALSE(Active());
    // Turning translation off keeps the buffer for reuse and keeps the client page.
    EXPECT_EQ(State().toServerBuffer, buffer);  // kept for the next build
    EXPECT_EQ(State().clientCodePage, 1);
}

TEST_F(CodePageTest, BadParametersChangeNothing)
{
    SetClient(1);
    SetServer(3);
    const kel::CodePageState before = State();
    const Bytes256 to = ToServer();

    struct Case {
        rt::Function fn;
        std::vector<rt::Item> args;
        const char* operation;
    };
    // Wrong type, no argument and two arguments, for both functions.
    std::vector<Case> cases = {
        {kel::KELSETCPS, {rt::Item::text("3")}, "KelSetCPS"},
        {kel::KELSETCPS, {}, "KelSetCPS"},
        {kel::KELSETCPS, {rt::Item::integer(4), rt::Item::integer(4)}, "KelSetCPS"},
        {kel::KELSETCPC, {rt::Item::logical(true)}, "KelSetCPC"},
        {kel::KELSETCPC, {}, "KelSetCPC"},
    };
    for (auto& c : cases) {
        errors_.clear();
        // Each bad call returns NIL and raises exactly one error, KEL 1251, under the function's
        // own name.
        EXPECT_EQ(rt::call(c.fn, c.args).type(), rt::Type::Nil);
        ASSERT_EQ(errors_.size(), 1u) << c.operation;
        const rt::ErrorObject& e = errors_.front();
        EXPECT_EQ(e.subsystem, "KEL");
        EXPECT_EQ(e.subCode, 1251);
        EXPECT_EQ(e.genCode, 0);
        EXPECT_EQ(e.operation, c.operation);
        EXPECT_EQ(e.flags, 0);
        EXPECT_EQ(State().clientCodePage, before.clientCodePage);
        EXPECT_EQ(State().serverCodePage, before.serverCodePage);
        EXPECT_EQ(State().toServerTable, before.toServerTable);
        EXPECT_EQ(ToServer(), to);
    }
}

TEST_F(CodePageTest, ErrorsAreRaisedUnderTheClientLock)
{
    std::vector<uint32_t> depths;
    rt::setErrorHandler([&](rt::ErrorObject&) {
        // The depth seen inside the handler shows the error is raised while the client lock is
        // held.
        depths.push_back(kel::Session().clientLock.lockDepth);
        return rt::kAnswerBreak;
    });
    // With no argument, each call raises one error.
    rt::call(kel::KELSETCPS);
    rt::call(kel::KELSETCPC);
    // Each raise happens at depth 1, and the lock is fully released afterwards.
    EXPECT_EQ(depths, (std::vector<uint32_t>{1, 1}));
    EXPECT_EQ(kel::Session().clientLock.lockDepth, 0u);
}

TEST_F(CodePageTest, LengthZeroChangesNothing)
{
    SetClient(1);
    SetServer(3);
    uint8_t b = 0x86;
    // A zero length must touch no byte, even with active tables.
    kel::XlateToServer(nullptr, &b, 0);
    kel::XlateFromServer(nullptr, &b, 0);
    EXPECT_EQ(b, 0x86);
}

TEST_F(CodePageTest, WithoutTablesTextGoesThroughTheAreasCodePage)
{
    // The program's page is 852 and the area's page is 1250, so the fallback translates between
    // those two runtime pages.
    const rt::CodePage& program = rt::setCurrentCodePage(*rt::findCodePage("CP852"));
    kel::ClientArea area{};
    area.area.codePage = rt::findCodePage("CP1250");

    const Bytes256 to = ToServer(&area);
    for (size_t k = 0; k < 18; ++k)
        EXPECT_EQ(to[kCp852[k]], kWin1250[k]) << "letter " << k;
    uint8_t b = 0xB9;  // ą in Windows-1250
    kel::XlateFromServer(&area, &b, 1);
    // 0xB9 comes back to 0xA5, the 852 row's place for the same letter.
    EXPECT_EQ(b, 0xA5);

    EXPECT_EQ(Changed(ToServer(nullptr)), 0);  // no area, no page: as it stands
    kel::ClientArea plain{};
    EXPECT_EQ(Changed(FromServer(&plain)), 0);

    SetClient(3);
    SetServer(4);  // an active pair wins over the area's page
    // 0x8C, Ś in Windows-1250, goes to 0xA6, its place in the ISO row, not by the area's page.
    EXPECT_EQ(ToServer(&area)[0x8C], 0xA6);
    rt::setCurrentCodePage(program);
}

TEST_F(CodePageTest, ClientPageFiveActivatesTheFixedPairUntilTheNextBuild)
{
    SetServer(4);
    SetClient(5);
    // Client page 5 set after a server page turns on a fixed 852 to Windows-1250 pair, whatever
    // the server page is.
    ASSERT_TRUE(Active());
    const Bytes256 to = ToServer();
    const Bytes256 from = FromServer();
    ExpectInversePermutations(to, from);
    for (size_t k = 0; k < 18; ++k)  // code page 852 to Windows-1250, whatever the server page
        EXPECT_EQ(to[kCp852[k]], kWin1250[k]) << "letter " << k;

    // The next build treats client page 5 as 852 and writes the ordinary buffer, here 852 to
    // Mazovia.
    SetServer(1);  // builds with client page 5 as code page 852
    ASSERT_TRUE(Active());
    EXPECT_EQ(State().toServerTable, State().toServerBuffer);
    const Bytes256 built = ToServer();
    for (size_t k = 0; k < 18; ++k)
        EXPECT_EQ(built[kCp852[k]], kMazovia[k]) << "letter " << k;
}

TEST_F(CodePageTest, CleanFreesTheTablesAndForgetsThePages)
{
    const long live = rt::liveBlocks();
    SetClient(1);
    SetServer(3);
    // One block for each built direction.
    EXPECT_EQ(rt::liveBlocks(), live + 2);
    rt::call(kel::KELCLEAN);
    EXPECT_FALSE(Active());
    EXPECT_EQ(State().clientCodePage, 0);
    EXPECT_EQ(State().serverCodePage, 0);
    EXPECT_EQ(State().toServerBuffer, nullptr);
    EXPECT_EQ(rt::liveBlocks(), live);
    EXPECT_EQ(Changed(ToServer()), 0);

    // Whatever client page 5 set up, KELCLEAN leaves no active table.
    SetClient(5);
    rt::call(kel::KELCLEAN);
    EXPECT_FALSE(Active());
}

// Only the index conversion utility has the code-page and index functions: the client
// module every program registers holds none of them.
TEST_F(CodePageTest, FunctionsAreInTheIndexModuleOnly)
{
    // Collects a module's exported symbol names for the membership checks below.
    auto names = [](const rt::Module& m) {
        std::vector<std::string> out;
        for (const rt::Symbol& s : m.symbols)
            out.push_back(s.name);
        return out;
    };
    const auto client = names(kel::ClientModule());
    const auto index = names(kel::IndexCodePageModule());
    for (const char* name : {"KELSETCPS", "KELSETCPC", "KELISIDX", "KELDROPIDX"}) {
        EXPECT_NE(std::find(index.begin(), index.end(), name), index.end()) << name;
        EXPECT_EQ(std::find(client.begin(), client.end(), name), client.end()) << name;
    }
}

// Every pair of pages, the usual way round (client first, then server): the tables
// are inverse permutations, every letter of the client page goes to the same letter
// of the server page, and a byte that is a letter place of neither page stays.
TEST_F(CodePageTest, EveryPagePairGivesInversePermutations)
{
    const int pages[] = {0, 1, 2, 3, 4, 5, 9};
    for (int client : pages) {
        for (int server : pages) {
            SCOPED_TRACE("client " + std::to_string(client) + " server " + std::to_string(server));
            // Freed before each pair, so no table or page carries over from the last pair.
            kel::FreeCodePageTables();
            SetClient(client);
            // Because the client page is set first, the server call does the build; client page 5
            // then acts as 852 rather than as the fixed pair.
            SetServer(server);
            // Page 0 means unset, and equal pages need no translation.
            const bool differ = client != 0 && server != 0 && client != server;
            ASSERT_EQ(Active(), differ);
            const Bytes256 to = ToServer();
            const Bytes256 from = FromServer();
            ExpectInversePermutations(to, from);
            if (!differ) {
                EXPECT_EQ(Changed(to), 0);
                continue;
            }
            const Letters& r = Row(client);
            const Letters& q = Row(server);
            for (size_t k = 0; k < 18; ++k)
                EXPECT_EQ(to[r[k]], q[k]);
            for (int b = 0; b < 256; ++b) {
                // A byte that is a letter place in neither row must map to itself.
                if (!IsLetter(r, uint8_t(b)) && !IsLetter(q, uint8_t(b))) {
                    EXPECT_EQ(to[b], b);
                }
            }
        }
    }
}

}  // namespace
