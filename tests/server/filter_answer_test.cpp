// Filters the server evaluates, and the column map it answers with when it leaves a filter
// to the client.
#include "server/tables/record_filter.h"
#include "table_fixture.h"
#include "wire/codes.h"

#include <gtest/gtest.h>

namespace kelsrv {
namespace {

using namespace kel;
using namespace test;

Bytes SetFilter(const std::string& text, uint16_t epoch = 1950)
{
    Bytes p;
    AppendText(p, text);
    return Frame(REQ_SET_FILTER, 0, 2, 0, epoch, 0, p);
}

// The records of PEOPLE a filter keeps, in record order.
std::vector<int32_t> Kept(const std::string& text)
{
    const Table t = People();
    const auto f = ParseFilter(text, t.columns);
    EXPECT_TRUE(f) << text;
    std::vector<int32_t> out;
    for (size_t i = 0; f && i < t.records.size(); ++i) {
        if (f->Accepts(t.records[i]))
            out.push_back(int32_t(i + 1));
    }
    return out;
}

// PEOPLE: NAME Ada Bo Cy Di Ed Flo Gus, AGE 34..40, PAID on the odd records, record 3 deleted.
TEST(RecordFilter, AcceptedExpressions)
{
    using V = std::vector<int32_t>;
    const struct {
        const char* text;
        V kept;
    } cases[] = {
        {"AGE > 37", {5, 6, 7}},
        {"age>=37 .and. age<=38", {4, 5}},
        {"AGE = 34 .OR. AGE = 40", {1, 7}},
        {"NAME = \"Flo       \"", {6}},
        {"NAME <> 'Di        '", {1, 2, 3, 5, 6, 7}},
        {"NAME # 'Di        '", {1, 2, 3, 5, 6, 7}},
        {"NAME != 'Di        '", {1, 2, 3, 5, 6, 7}},
        {"NAME < 'Cy'", {1, 2}},
        {"NAME >= 'Ed'", {5, 6, 7}},
        {"PAID", {1, 3, 5, 7}},
        {".NOT. PAID", {2, 4, 6}},
        {"!PAID .AND. AGE < 38", {2, 4}},
        {"PAID = .F.", {2, 4, 6}},
        {"DELETED()", {3}},
        {"!deleted() .and. (paid .or. name < 'C')", {1, 2, 5, 7}},
        {".T.", {1, 2, 3, 4, 5, 6, 7}},
        {".F.", {}},
        {"SCORE < 14.5", {1, 2}},
        {" ( ( AGE = 35 ) ) ", {2}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Kept(c.text), c.kept) << c.text;
}

TEST(RecordFilter, LeftToTheClient)
{
    const Table t = People();
    for (const char* text : {"", "AGE >", "AGE = 'x'", "NAME = 3", "NAME = 'F'", "NAME == 'Bo'", "BORN = '19900102'",
                             "NOTE = 'hi'", "UPPER(NAME) = 'BO'", "PEOPLE->AGE > 3", "NOPE = 1", "AGE > 3 .AND.",
                             "(AGE > 3", "AGE > 3)", "NAME = 'Bo", "PAID > .T.", "AGE", "AGE = 1 2"})
        EXPECT_FALSE(ParseFilter(text, t.columns)) << text;
    // Nesting has a bound: deep parentheses are refused, not followed down the stack.
    EXPECT_FALSE(ParseFilter(std::string(100000, '(') + "PAID" + std::string(100000, ')'), t.columns));
    EXPECT_FALSE(ParseFilter(std::string(100000, '!') + "PAID", t.columns));
    EXPECT_TRUE(ParseFilter(std::string(20, '(') + "PAID" + std::string(20, ')'), t.columns));
}

class FilterAnswers : public ::testing::Test {
protected:
    Catalogue catalogue{[] {
        std::vector<Table> t;
        t.push_back(People());
        return t;
    }()};
    TableSession a{catalogue};

    void SetUp() override
    {
        ASSERT_EQ(Head(Answer(a, OpenFrame(0, 0x0400, 5, "DATA", "people"))).responseFlags & 0x0401, 0x0001);
    }
    std::vector<int32_t> Records() { return ReadMove(Answer(a, Frame(REQ_GO_TOP, 0, 0, 0, 0, 10))).records; }
};

TEST_F(FilterAnswers, SetAndClearBytes)
{
    const Bytes rq{0, 25, 29, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0x9E, 0x07, 0, 0, 'A', 'G', 'E', ' ', '>', ' ', '3', '7', 0};
    EXPECT_EQ(SetFilter("AGE > 37"), rq);
    // Accepted: 0x0040, and the traversal shows the records the filter keeps.
    EXPECT_EQ(Answer(a, rq), (Bytes{0, 16, 29, 0, 0, 0, 0, 0, 0x41, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Records(), (std::vector<int32_t>{5, 6, 7}));
    EXPECT_EQ(ReadMove(Answer(a, Frame(REQ_GO_BOTTOM, 0, 0, 0, 0, 1))).records, (std::vector<int32_t>{7}));
    // Left to the client: no 0x0040, one zero word per column of the six, all records.
    const Bytes map{0, 28, 29, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Answer(a, SetFilter("UPPER(NAME) = 'BO'")), map);
    EXPECT_EQ(Records(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
    // Clear: 16 bytes, flags 1; the answer carries the map.
    EXPECT_EQ(Answer(a, SetFilter("PAID")).at(8), 0x41);
    EXPECT_EQ(Records(), (std::vector<int32_t>{1, 3, 5, 7}));
    const Bytes clear{0, 16, 29, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Frame(REQ_SET_FILTER, 0, 1, 0, 0, 0), clear);
    EXPECT_EQ(Answer(a, clear), map);
    EXPECT_EQ(Records(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
}

// The client keeps its cursor over a filter change and names it in the next skip: the skip
// moves from that record of the last batch, under the new filter.
TEST_F(FilterAnswers, TheNextSkipMovesFromTheRecordTheClientStandsOn)
{
    const struct {
        const char* what;
        Bytes change;
        std::vector<int32_t> next;  // three skips of 1 from record 5
    } cases[] = {
        {"server filter", SetFilter("AGE > 30"), {6, 7}},
        {"server filter without record 6", SetFilter("AGE <> 39"), {7}},
        {"client filter", SetFilter("UPPER(NAME) > 'A'"), {6, 7}},
        {"clear", Frame(REQ_SET_FILTER, 0, 1, 0, 0, 0), {6, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes four;
        Append32(four, 4);
        ASSERT_EQ(ReadMove(Answer(a, Frame(REQ_GO_TO, 0, 0, 0, 0, 3, four))).records, (std::vector<int32_t>{4, 5, 6}));
        Answer(a, c.change);
        std::vector<int32_t> seen;
        Moved m = ReadMove(Answer(a, SkipFrame(0, 1, 1, 1)));  // cursor 1: record 5
        while (!m.records.empty() && seen.size() < 7) {
            seen.push_back(m.records.front());
            m = ReadMove(Answer(a, SkipFrame(0, 1, 0, 1)));
        }
        EXPECT_EQ(seen, c.next);
        Answer(a, Frame(REQ_SET_FILTER, 0, 1, 0, 0, 0));
    }
}

TEST_F(FilterAnswers, FilterAndSetDeletedTogether)
{
    a.deletedMode = 1;
    Answer(a, SetFilter("AGE < 38"));
    EXPECT_EQ(Records(), (std::vector<int32_t>{1, 2, 4}));
    const Bytes count = Answer(a, Frame(REQ_KEY_COUNT, 0, 0, 0, 0, 0));
    ASSERT_EQ(count.size(), 20u);
    EXPECT_EQ(count[16], 3);
}

TEST_F(FilterAnswers, BadFilterFrames)
{
    Bytes unterminated = SetFilter("AGE > 3");
    unterminated.pop_back();
    unterminated[1] = uint8_t(unterminated.size());
    for (const Bytes& f : {unterminated, Frame(REQ_SET_FILTER, 0, 2, 0, 0, 0), Frame(REQ_SET_FILTER, 0, 3, 0, 0, 0),
                           Frame(REQ_SET_FILTER, 5, 1, 0, 0, 0)})
        EXPECT_EQ(Head(Answer(a, f)).responseFlags, 0x0002);
    EXPECT_EQ(Records().size(), 7u);
}

}  // namespace
}  // namespace kelsrv
