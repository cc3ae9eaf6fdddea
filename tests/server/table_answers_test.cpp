#include "server/tables/table_answers.h"
#include "table_fixture.h"
#include "wire/codes.h"
#include "wire/record_block.h"

#include <gtest/gtest.h>

#include <random>

namespace kelsrv {
namespace {

using namespace kel;
using namespace test;

// A 22-byte column record from the record's table: flags, type, length, decimals, id, name.
Bytes Col(uint16_t flags, uint16_t type, uint16_t length, uint16_t decimals, uint16_t id, const std::string& name)
{
    Bytes b;
    for (uint16_t v : {flags, type, length, decimals, id})
        Append16(b, v);
    Bytes field(12, 0);
    std::copy(name.begin(), name.end(), field.begin());
    b.insert(b.end(), field.begin(), field.end());
    return b;
}

class TableAnswers : public ::testing::Test {
protected:
    Catalogue catalogue{[] {
        std::vector<Table> t;
        t.push_back(People());
        return t;
    }()};
    TableSession a{catalogue}, b{catalogue};

    void Open(TableSession& s, uint16_t area = 0, uint16_t flags = 0x0400)
    {
        ASSERT_EQ(Head(Answer(s, OpenFrame(area, flags, 5, "DATA", "people"))).responseFlags & 0x0401, 0x0001);
    }
};

TEST_F(TableAnswers, OpenAnswerBytes)
{
    Bytes expected = Frame(0, 0, 0, 0, 0, 0);  // header filled below
    Put16(expected, 2, REQ_OPEN_TABLE);
    Put16(expected, 4, 0);
    Put16(expected, 6, 0);
    Put16(expected, 8, 0x0101);  // done, memo texts translated unless a column says otherwise
    Put16(expected, 10, 6);
    Put16(expected, 12, 6);
    Put16(expected, 14, 5);
    for (const Bytes& c :
         {Col(0x0001, 1, 10, 0, 1, "NAME"), Col(0, 2, 3, 0, 2, "AGE"), Col(0, 4, 1, 0, 3, "PAID"),
          Col(0, 8, 8, 0, 4, "BORN"), Col(0x1200, 65, 10, 0, 5, "NOTE"), Col(0, 2048, 6, 2, 6, "SCORE")})
        expected.insert(expected.end(), c.begin(), c.end());
    Append16(expected, 1);
    Append32(expected, 1);
    AppendText(expected, "NAME");
    AppendText(expected, "");
    AppendText(expected, "NAME");
    expected[0] = uint8_t(expected.size() >> 8);
    expected[1] = uint8_t(expected.size());
    EXPECT_EQ(Answer(a, OpenFrame(0, 0x0400, 5, "DATA", "people")), expected);
}

TEST_F(TableAnswers, GoTopAnswerBytes)
{
    Open(a);
    // Header: done and beginning of data, first block at payload offset 4, one block; the
    // value is the end-of-data record number; then record 1: code 1 for the first five
    // columns, the double (2 decimals) in 8 bytes.
    Bytes expected{0, 52, 7, 0, 0, 0, 0, 0, 0x05, 0, 0, 0, 4, 0, 1, 0, 8, 0, 0, 0};
    const Bytes block{1,    0,    0,   0,   6,  0, 32,   0,   0, 0,        // head
                      0x55, 0x09,                                          // map
                      3,    'A',  'd', 'a', 34, 0, 119,  190, 1, 2, 2, 0,  // NAME AGE BORN NOTE
                      0,    0,    0,   0,   0,  0, 0x29, 0x40};            // SCORE 12.5
    expected.insert(expected.end(), block.begin(), block.end());
    EXPECT_EQ(Answer(a, Frame(REQ_GO_TOP, 0, 0, 0, 0, 1)), expected);
}

// A forward scan on the default read-ahead schedule: go-top for 1, then skips for 2, 3, 5
// records, each cursor indexing the batch before it.
TEST_F(TableAnswers, ForwardScheduleAndTheEndOfData)
{
    Open(a);
    Moved m = ReadMove(Answer(a, Frame(REQ_GO_TOP, 0, 0, 0, 0, 1)));
    EXPECT_EQ(m.records, (std::vector<int32_t>{1}));
    m = ReadMove(Answer(a, SkipFrame(0, 1, 0, 2)));
    EXPECT_EQ(m.code, RSP_SKIP_DONE);
    EXPECT_EQ(m.flags, 0x0001);
    EXPECT_EQ(m.records, (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(m.blockFlags, (std::vector<uint16_t>{0, BlockFlags::Deleted}));
    m = ReadMove(Answer(a, SkipFrame(0, 1, 1, 3)));
    EXPECT_EQ(m.records, (std::vector<int32_t>{4, 5, 6}));
    m = ReadMove(Answer(a, SkipFrame(0, 1, 2, 5)));
    EXPECT_EQ(m.code, RSP_SKIP_DONE);
    EXPECT_EQ(m.flags, 0x0009);
    EXPECT_EQ(m.value, 8);
    EXPECT_EQ(m.records, (std::vector<int32_t>{7}));
    // From the end-of-data slot (cursor 1) one back is the last record: the batch reaches
    // the end of data, whose slot follows it.
    m = ReadMove(Answer(a, SkipFrame(0, -1, 1, 1)));
    EXPECT_EQ(m.flags, 0x0009);
    EXPECT_EQ(m.records, (std::vector<int32_t>{7}));
    // And one forward from there is the end of data: no blocks.
    m = ReadMove(Answer(a, SkipFrame(0, 1, 0, 1)));
    EXPECT_EQ(m.flags, 0x0009);
    EXPECT_TRUE(m.records.empty());
}

// Go-bottom: the last record, and the end of data behind it (0x0008, code 1007, the value
// is its record number); the block is record 7's: NAME "Gus", AGE 40, PAID true (code 1),
// BORN, NOTE empty (code 0), SCORE 18.5.
TEST_F(TableAnswers, GoBottomAnswerBytes)
{
    Open(a);
    Bytes expected{0, 50, 0xEF, 0x03, 0, 0, 0, 0, 0x09, 0, 0, 0, 4, 0, 1, 0, 8, 0, 0, 0};
    const Bytes block{7,    0,    0,   0,   6,  0,    30,   0,   0, 0,  // head
                      0x55, 0x08,                                       // map
                      3,    'G',  'u', 's', 40, 0,    119,  190, 1, 2,  // NAME AGE BORN
                      0,    0,    0,   0,   0,  0x80, 0x32, 0x40};      // SCORE 18.5
    expected.insert(expected.end(), block.begin(), block.end());
    EXPECT_EQ(Answer(a, Frame(REQ_GO_BOTTOM, 0, 0, 0, 0, 1)), expected);
    // The client stands on the end-of-data slot (cursor 1) after a skip it served itself;
    // the next skip back names it.
    Moved m = ReadMove(Answer(a, SkipFrame(0, -1, 1, 2)));
    EXPECT_EQ(m.flags, 0x0009);
    EXPECT_EQ(m.records, (std::vector<int32_t>{7, 6}));
    // A backward batch of the whole table reaches both ends.
    m = ReadMove(Answer(a, Frame(REQ_GO_BOTTOM, 0, 0, 0, 0, 10)));
    EXPECT_EQ(m.code, RSP_END_OF_DATA);
    EXPECT_EQ(m.flags, 0x000D);
    EXPECT_EQ(m.records, (std::vector<int32_t>{7, 6, 5, 4, 3, 2, 1}));
}

TEST_F(TableAnswers, BackwardScheduleFromGoBottomToTheBeginning)
{
    Open(a);
    Moved m = ReadMove(Answer(a, Frame(REQ_GO_BOTTOM, 0, 0, 0, 0, 1)));
    EXPECT_EQ(m.code, RSP_END_OF_DATA);
    EXPECT_EQ(m.flags, 0x0009);
    EXPECT_EQ(m.records, (std::vector<int32_t>{7}));
    m = ReadMove(Answer(a, SkipFrame(0, -1, 0, 1)));
    EXPECT_EQ(m.records, (std::vector<int32_t>{6}));
    m = ReadMove(Answer(a, SkipFrame(0, -1, 0, 2)));
    EXPECT_EQ(m.records, (std::vector<int32_t>{5, 4}));
    m = ReadMove(Answer(a, SkipFrame(0, -1, 1, 3)));
    EXPECT_EQ(m.flags, 0x0005);  // the batch reaches the beginning
    EXPECT_EQ(m.records, (std::vector<int32_t>{3, 2, 1}));
    // Past the first record: on it, at the beginning of data.
    m = ReadMove(Answer(a, SkipFrame(0, -1, 2, 5)));
    EXPECT_EQ(m.flags, 0x4005);
    EXPECT_EQ(m.records, (std::vector<int32_t>{1}));
}

TEST_F(TableAnswers, SetDeletedPassesOverDeletedRecords)
{
    Open(a);
    a.deletedMode = 1;
    ReadMove(Answer(a, Frame(REQ_GO_TOP, 0, 0, 0, 0, 1)));
    Moved m = ReadMove(Answer(a, SkipFrame(0, 1, 0, 3)));
    EXPECT_EQ(m.records, (std::vector<int32_t>{2, 4, 5}));
    m = ReadMove(Answer(a, SkipFrame(0, -1, 2, 2)));
    EXPECT_EQ(m.records, (std::vector<int32_t>{4, 2}));
    // The other connection still sees every record.
    Open(b);
    ReadMove(Answer(b, Frame(REQ_GO_TOP, 0, 0, 0, 0, 1)));
    EXPECT_EQ(ReadMove(Answer(b, SkipFrame(0, 2, 0, 1))).records, (std::vector<int32_t>{3}));
}

TEST_F(TableAnswers, EveryRecordDeletedOrNoneAtAllIsTheEndOfData)
{
    std::vector<Table> tables{People()};
    for (Record& r : tables[0].records)
        r.deleted = true;
    Catalogue c(std::move(tables));
    TableSession s(c);
    ASSERT_EQ(Head(Answer(s, OpenFrame(4, 0, 5, "DATA", "PEOPLE"))).responseFlags, 0x0101);
    s.deletedMode = 1;
    for (uint16_t code : {REQ_GO_TOP, REQ_GO_BOTTOM}) {
        Moved m = ReadMove(Answer(s, Frame(code, 4, 0, 0, 0, 1)));
        EXPECT_EQ(m.code, RSP_END_OF_DATA);
        EXPECT_EQ(m.flags, 0x000D);
        EXPECT_EQ(m.value, 8);
        EXPECT_TRUE(m.records.empty());
    }
}

TEST_F(TableAnswers, CreateThenGoTopOnTheEmptyTableThenClose)
{
    // Two columns, the memo as 65; StorageParams unset: 32 zero bytes, 18 bytes 0xFF.
    Bytes payload(2, 0);
    payload.insert(payload.end(), 32, 0);
    payload.insert(payload.end(), 18, 0xFF);
    for (const Bytes& c : {Col(0, 1, 10, 0, 0, "NAME"), Col(0, 65, 10, 0, 0, "NOTES")})
        payload.insert(payload.end(), c.begin(), c.end());
    AppendText(payload, "");
    AppendText(payload, "newt");
    AppendText(payload, "");
    AppendText(payload, "");
    const Bytes create = Frame(REQ_CREATE_TABLE, 2, 0, 22 * 2 + 52, 2, 5, payload);
    EXPECT_EQ(Answer(a, create), (Bytes{0, 16, 5, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 5, 0}));

    Moved m = ReadMove(Answer(a, Frame(REQ_GO_TOP, 2, 0, 0, 0, 1)));
    EXPECT_EQ(m.code, RSP_END_OF_DATA);
    EXPECT_EQ(m.flags, 0x000D);
    EXPECT_EQ(m.value, 1);
    // Created means open exclusively: nobody else gets it until the close.
    EXPECT_EQ(Head(Answer(b, OpenFrame(0, 0x0400, 5, "", "NEWT"))).responseFlags, 0x0401);
    EXPECT_EQ(Answer(a, Frame(REQ_CLOSE_TABLE, 2, 0, 0, 0, 0)),
              (Bytes{0, 16, 4, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
    const Bytes open = Answer(b, OpenFrame(0, 0x0400, 5, "", "NEWT"));
    ASSERT_EQ(Head(open).responseFlags, 0x0101);
    EXPECT_EQ(Bytes(open.begin() + 16, open.begin() + 60), [] {
        Bytes cols = Col(0, 1, 10, 0, 1, "NAME");
        Bytes memo = Col(0, 65, 10, 0, 2, "NOTES");
        cols.insert(cols.end(), memo.begin(), memo.end());
        return cols;
    }());
    // A second create of a table that is open is refused.
    EXPECT_EQ(Head(Answer(a, create)).responseFlags, ResponseFlags::ErrorText);
}

TEST_F(TableAnswers, ExclusiveAndSharedOpensOfTwoConnections)
{
    constexpr uint16_t kShared = 0x0400, kExclusive = 0;
    auto flags = [](TableSession& s, uint16_t area, uint16_t mode) {
        return Head(Answer(s, OpenFrame(area, mode, 5, "data", "PEOPLE"))).responseFlags;
    };
    EXPECT_EQ(flags(a, 0, kShared), 0x0101);
    EXPECT_EQ(flags(b, 0, kShared), 0x0101);
    EXPECT_EQ(flags(b, 1, kExclusive), 0x0401);  // refused: shared elsewhere
    EXPECT_EQ(catalogue.OpenCount("DATA", "PEOPLE"), 2u);
    Answer(a, Frame(REQ_CLOSE_TABLE, 0, 0, 0, 0, 0));
    Answer(b, Frame(REQ_CLOSE_TABLE, 0, 0, 0, 0, 0));
    EXPECT_EQ(flags(b, 1, kExclusive), 0x0101);
    EXPECT_EQ(flags(a, 0, kShared), 0x0401);  // refused: exclusive elsewhere
    EXPECT_EQ(flags(a, 0, kExclusive), 0x0401);
    // A connection that ends closes what it had open.
    {
        TableSession gone(catalogue);
        Answer(b, Frame(REQ_CLOSE_TABLE, 1, 0, 0, 0, 0));
        EXPECT_EQ(flags(gone, 3, kExclusive), 0x0101);
    }
    EXPECT_EQ(catalogue.OpenCount("DATA", "PEOPLE"), 0u);
    EXPECT_EQ(flags(a, 0, kExclusive), 0x0101);
}

// A table the server does not have is refused like one in use: flag 0x0400 and the granted
// cache size, no error text (the application sees NETERR()).
TEST_F(TableAnswers, OpeningATableThatDoesNotExistIsRefused)
{
    EXPECT_EQ(Answer(a, OpenFrame(1, 0x0400, 5, "DATA", "NOSUCH")),
              (Bytes{0, 16, 3, 0, 0, 0, 0, 0, 0x01, 0x04, 0, 0, 0, 0, 5, 0}));
    EXPECT_EQ(a.Area(1), nullptr);
    EXPECT_EQ(Head(Answer(a, OpenFrame(1, 0, 5, "", "PEOPLE"))).responseFlags, 0x0401);
    EXPECT_EQ(catalogue.OpenCount("DATA", "NOSUCH"), 0u);
}

// Answers over WIDE, whose records 1 to 3 fit two to an answer and record 4 fits none.
class WideAnswers : public ::testing::Test {
protected:
    Catalogue catalogue{[] {
        std::vector<Table> t;
        t.push_back(Wide());
        return t;
    }()};
    TableSession a{catalogue};

    void SetUp() override
    {
        ASSERT_EQ(Head(Answer(a, OpenFrame(0, 0x0400, 5, "DATA", "WIDE"))).responseFlags & 0x0401, 0x0001);
    }
    Table& Data() { return a.Area(0)->table->data; }
};

// A batch cut short by the frame does not reach its far end: backward, the beginning.
TEST_F(WideAnswers, ABatchCutShortDoesNotReachItsFarEnd)
{
    a.deletedMode = 1;  // record 4 passed over
    Moved m = ReadMove(Answer(a, Frame(REQ_GO_BOTTOM, 0, 0, 0, 0, 3)));
    EXPECT_EQ(m.flags, 0x0009);
    EXPECT_EQ(m.records, (std::vector<int32_t>{3, 2}));
    m = ReadMove(Answer(a, Frame(REQ_GO_TOP, 0, 0, 0, 0, 3)));
    EXPECT_EQ(m.flags, 0x0005);
    EXPECT_EQ(m.records, (std::vector<int32_t>{1, 2}));
}

// A record that fits no answer: the move is an error, and the new record riding on it is
// taken back, so that the client's resend appends it once.
TEST_F(WideAnswers, AMoveWhoseAnswerFailsKeepsNoneOfItsChanges)
{
    Moved m = ReadMove(Answer(a, Frame(REQ_GO_TOP, 0, 0, 0, 0, 1)));
    ASSERT_EQ(m.records, (std::vector<int32_t>{1}));
    // I32 4, then the change part: no key columns, a new record whose two columns stay as
    // they are (code 3).
    const Bytes payload{4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 12, 0, 2, 0, 0x0F, 0};
    const Bytes answer = Answer(a, Frame(REQ_GO_TO, 0, 0, 1, 4, 1, payload));
    EXPECT_EQ(Head(answer).responseFlags, ResponseFlags::ErrorText);
    EXPECT_EQ(Data().records.size(), 4u);
    // The area still stands where it stood: a skip from the last batch's record 1.
    EXPECT_EQ(ReadMove(Answer(a, SkipFrame(0, 1, 0, 1))).records, (std::vector<int32_t>{2}));
}

TEST_F(TableAnswers, BadRequestsGetAnErrorAnswer)
{
    Open(a, 0);
    Bytes noNul = OpenFrame(1, 0x0400, 5, "DATA", "PEOPLE");
    noNul.resize(noNul.size() - 3);
    const Bytes createCut = Frame(REQ_CREATE_TABLE, 2, 0, 22 * 40 + 52, 40, 5, Bytes(60, 0));
    Bytes badType(52, 0);
    const Bytes col = Col(0, 3, 10, 0, 0, "X");
    badType.insert(badType.end(), col.begin(), col.end());
    for (const char* t : {"", "T", "", ""})
        AppendText(badType, t);
    const struct {
        const char* what;
        Bytes frame;
    } cases[] = {
        {"open too short", Frame(REQ_OPEN_TABLE, 1, 0, 8, 0, 5, Bytes(6, 0))},
        {"open names without NUL", noNul},
        {"open owner of 31", OpenFrame(1, 0, 5, std::string(31, 'O'), "PEOPLE")},
        {"open empty table name", OpenFrame(1, 0, 5, "DATA", "")},
        {"open area in use by another table", OpenFrame(0, 0x0400, 5, "DATA", "OTHER")},
        {"open no area", OpenFrame(kNoArea, 0x0400, 5, "DATA", "PEOPLE")},
        {"create count past the frame", createCut},
        {"create name block elsewhere", Frame(REQ_CREATE_TABLE, 2, 0, 52, 0, 5, Bytes(52, 0))},
        {"create unknown type", Frame(REQ_CREATE_TABLE, 2, 0, 22 + 52, 1, 5, badType)},
        {"close not open", Frame(REQ_CLOSE_TABLE, 9, 0, 0, 0, 0)},
        {"skip too short", Frame(REQ_SKIP, 0, 0, 0, 0, 1, Bytes(4, 0))},
        {"skip not open", SkipFrame(9, 1, 0, 1)},
        {"skip with a broken change part", Frame(REQ_SKIP, 0, 0, 1, 6, 1, Bytes(30, 0))},
    };
    for (const auto& c : cases) {
        const Bytes answer = Answer(a, c.frame);
        const ResponseHeader h = Head(answer);
        EXPECT_EQ(h.responseFlags, ResponseFlags::ErrorText) << c.what;
        EXPECT_EQ(answer.back(), 0) << c.what;
    }
    EXPECT_EQ(catalogue.OpenCount("DATA", "PEOPLE"), 1u);
}

// Random bytes after a table request's header: an answer every time, and nothing read
// outside the frame (the sanitizer build watches).
TEST_F(TableAnswers, RandomRequestBodiesNeverCrash)
{
    std::mt19937 rng(20261214);
    const uint16_t codes[] = {REQ_OPEN_TABLE, REQ_CREATE_TABLE, REQ_CLOSE_TABLE, REQ_GO_TOP,    REQ_GO_BOTTOM,
                              REQ_SKIP,       REQ_GO_TO,        REQ_SEEK,        REQ_KEY_GO_TO, REQ_UPDATE_RECORD,
                              REQ_APPEND,     REQ_REC_COUNT,    REQ_KEY_NO,      REQ_KEY_COUNT, REQ_READ_MEMO};
    for (int i = 0; i < 4000; ++i) {
        Bytes body(rng() % (i % 10 == 0 ? 2000 : 90));
        for (uint8_t& x : body)
            x = uint8_t(rng() % 3 == 0 ? 0 : rng());
        if (i % 7 == 0 && body.size() > 16) {
            const std::string name = "PEOPLE";
            std::copy(name.begin(), name.end(), body.begin() + 9);
            body[8] = 0;
            body[15] = 0;
        }
        const Bytes f = Frame(codes[rng() % std::size(codes)], uint16_t(rng() % 3), uint16_t(rng()),
                              uint16_t(rng() % 4 == 0 ? rng() % 2 : rng()),
                              uint16_t(rng() % 3 == 0 ? rng() % 40 : rng()), uint16_t(rng() % 200), body);
        EXPECT_GE(AnswerTableRequest(a, AsRequest(f)).size(), 16u);
    }
}

}  // namespace
}  // namespace kelsrv
