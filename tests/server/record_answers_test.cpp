// Navigation, updates and appends as the server answers them: frames in, frames out.
#include "server/store/order_keys.h"
#include "table_fixture.h"
#include "wire/codes.h"

#include <gtest/gtest.h>

namespace kelsrv {
namespace {

using namespace kel;
using namespace test;

// The length of a frame or answer written big-endian in front, as it travels.
Bytes Sized(Bytes b)
{
    b[0] = uint8_t(b.size() >> 8);
    b[1] = uint8_t(b.size());
    return b;
}

// An answer header: length (filled by Sized), code, client id 0, reserved 0, flags, result,
// first-block offset, block count.
Bytes AnswerHead(uint16_t code, uint16_t flags, uint16_t p2 = 0, uint16_t p3 = 0)
{
    Bytes h{0, 0};
    for (uint16_t v : {code, uint16_t(0), uint16_t(0), flags, uint16_t(0), p2, p3})
        Append16(h, v);
    return h;
}

// The i32 at byte 16 of an answer that carries a number.
int32_t NumberOf(const Bytes& a)
{
    EXPECT_EQ(a.size(), 20u);
    return a.size() < 20 ? -1 : int32_t(a[16] | (a[17] << 8) | (a[18] << 16) | (uint32_t(a[19]) << 24));
}

void Add(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// Blocks of PEOPLE's records 2, 3 and 4 from the block table: head, map, then NAME (short
// form), AGE (i16), BORN (four bytes), SCORE (8 bytes, 2 decimals); PAID true is code 1 and
// false code 2; NOTE (empty) code 0.
const Bytes kRecord2{2, 0,  0, 0,   6,   0, 30, 0, 0, 0, 0x65, 0x08, 2, 'B',  'o',
                     0, 35, 0, 119, 190, 1, 2,  0, 0, 0, 0,    0,    0, 0x2B, 0x40};
const Bytes kRecord3{3, 0,  0, 0,   6,   0, 30, 0, 1, 0, 0x55, 0x08, 2, 'C',  'y',
                     0, 36, 0, 119, 190, 1, 2,  0, 0, 0, 0,    0,    0, 0x2D, 0x40};
const Bytes kRecord4{4, 0,  0, 0,   6,   0, 30, 0, 0, 0, 0x65, 0x08, 2, 'D',  'i',
                     0, 37, 0, 119, 190, 1, 2,  0, 0, 0, 0,    0,    0, 0x2F, 0x40};

// A change part without key columns: k = 0, then a block of record r whose map gives code 3
// to every column but the first, which takes "Al" (or code 3 too when `name` is false).
Bytes ChangePart(int32_t r, uint16_t blockFlags, bool name)
{
    Bytes c;
    Append16(c, 0);
    Append32(c, uint32_t(r));
    Append16(c, 6);
    Append16(c, name ? 16 : 12);
    Append16(c, blockFlags);
    c.push_back(name ? 0xFD : 0xFF);
    c.push_back(0x0F);
    if (name)
        Add(c, Bytes{2, 'A', 'l', 0});
    return c;
}

Bytes I32(int32_t v)
{
    Bytes b;
    Append32(b, uint32_t(v));
    return b;
}

class RecordAnswers : public ::testing::Test {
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
    // The NAME order, first in the client's list, controls area 0 of `s`.
    void FocusName(TableSession& s)
    {
        ASSERT_EQ(Head(Answer(s, Frame(REQ_SET_ORDER, 0, 0, 0, 0, 0))).responseFlags, ResponseFlags::Done);
    }
    Table& Data() { return a.Area(0)->table->data; }
    TableLocks& Locks() { return a.Area(0)->table->locks; }
};

TEST_F(RecordAnswers, SkipAnswerBytes)
{
    Open(a);
    Answer(a, Frame(REQ_GO_TOP, 0, 0, 0, 0, 1));
    Bytes expected = AnswerHead(RSP_SKIP_DONE, 0x0001, 4, 2);
    Add(expected, I32(8));
    Add(expected, kRecord2);
    Add(expected, kRecord3);
    EXPECT_EQ(Answer(a, SkipFrame(0, 1, 0, 2)), Sized(expected));
}

TEST_F(RecordAnswers, SeekThroughTheFocusOrder)
{
    Open(a);
    FocusName(a);
    auto seek = [&](const std::string& key, uint16_t flags) {
        Bytes payload;
        Append16(payload, 1);
        Append16(payload, uint16_t(key.size()));
        payload.insert(payload.end(), key.begin(), key.end());
        if (key.size() % 2)
            payload.push_back(0);
        return Answer(a, Frame(REQ_SEEK, 0, flags, 0, 0, 1, payload));
    };
    // Soft seek of "Cz": no match; it lands on the first record whose key sorts after it.
    Bytes expected = AnswerHead(REQ_SEEK, 0x0001, 4, 1);
    Add(expected, I32(8));
    Add(expected, kRecord4);
    EXPECT_EQ(seek("Cz", 0x0001), Sized(expected));
    // The same key without soft: the end of data.
    Bytes end = AnswerHead(RSP_END_OF_DATA, 0x0009, 4, 0);
    Add(end, I32(8));
    EXPECT_EQ(seek("Cz", 0), Sized(end));
    // A key that matches, as a prefix padded with blanks, is found.
    Moved m = ReadMove(seek("Cy", 0));
    EXPECT_EQ(m.flags, 0x0201);
    EXPECT_EQ(m.records, (std::vector<int32_t>{3}));
    EXPECT_EQ(ReadMove(seek("Gus ", 0)).flags, 0x0209);
    EXPECT_EQ(ReadMove(seek("Gus  x", 0)).flags, 0x0009);
    // Under SET DELETED the deleted "Cy" is not found; soft lands on "Di".
    a.deletedMode = 1;
    m = ReadMove(seek("Cy", 0x0001));
    EXPECT_EQ(m.flags, 0x0001);
    EXPECT_EQ(m.records, (std::vector<int32_t>{4}));
    // Find the last match.
    Data().records[5].values[0].text = "Di";
    PutRecordKeys(Data(), 6);
    a.deletedMode = 0;
    EXPECT_EQ(ReadMove(seek("Di", 0x0002)).records, (std::vector<int32_t>{6}));
    EXPECT_EQ(ReadMove(seek("Di", 0)).records, (std::vector<int32_t>{4}));
    // A key of another type than the order's column is refused.
    Bytes number;
    Append16(number, 2);
    Append16(number, 4);
    Append32(number, 7);
    EXPECT_EQ(Head(Answer(a, Frame(REQ_SEEK, 0, 0, 0, 0, 1, number))).responseFlags, ResponseFlags::ErrorText);
}

TEST_F(RecordAnswers, ChangePartRidingOnGoToIsAppliedBeforeTheMove)
{
    Open(a);
    Bytes payload = I32(2);
    Add(payload, ChangePart(1, 0, true));
    // Go-to with argument 10 = 1 and 12 = 4: the change part behind the 4-byte payload.
    Bytes rq{0, 38, 14, 0, 1, 0, 0, 0, 0, 0,  1, 0, 4, 0,    1,    0, 2,   0,   0,
             0, 0,  0,  1, 0, 0, 0, 6, 0, 16, 0, 0, 0, 0xFD, 0x0F, 2, 'A', 'l', 0};
    EXPECT_EQ(rq, Frame(REQ_GO_TO, 0, 0, 1, 4, 1, payload));
    Bytes expected = AnswerHead(REQ_GO_TO, 0x0001, 4, 1);
    Add(expected, I32(8));
    Add(expected, kRecord2);
    EXPECT_EQ(Answer(a, rq), Sized(expected));
    EXPECT_EQ(Data().records[0].values[0].text, "Al");
    EXPECT_EQ(Data().records[0].values[1].integer, 34);  // code 3: unchanged
    // The other connection sees the change.
    Open(b);
    Moved m = ReadMove(Answer(b, Frame(REQ_GO_TOP, 0, 0, 0, 0, 1)));
    const Bytes top = Answer(b, Frame(REQ_GO_TOP, 0, 0, 0, 0, 1));
    EXPECT_EQ(Bytes(top.begin() + 33, top.begin() + 35), (Bytes{'A', 'l'}));
    // Go-to past the last record or to 0 is the end of data.
    for (int32_t r : {0, 8, -1}) {
        m = ReadMove(Answer(a, Frame(REQ_GO_TO, 0, 0, 0, 0, 1, I32(r))));
        EXPECT_EQ(m.code, RSP_END_OF_DATA);
        EXPECT_EQ(m.value, 8);
    }
}

// A move answered with an error stores none of the changes riding on it: the client sends
// the move again, and the changes are stored once.
TEST_F(RecordAnswers, ARefusedMoveStoresNoneOfItsChanges)
{
    Open(a);
    FocusName(a);
    Bytes number;  // a numeric key: it does not fit the NAME order
    Append16(number, 2);
    Append16(number, 4);
    Append32(number, 7);
    Bytes text;  // the key "Bo"
    Append16(text, 1);
    Append16(text, 2);
    Add(text, Bytes{'B', 'o'});
    for (const Bytes& key : {number, text}) {
        Bytes payload = key;
        Add(payload, ChangePart(0, BlockFlags::NewRecord, true));
        Answer(a, Frame(REQ_SEEK, 0, 0, 1, uint16_t(key.size()), 1, payload));
    }
    ASSERT_EQ(Data().records.size(), 8u);
    EXPECT_EQ(Data().records[7].values[0].text, "Al");
    // A go-to of a record that does not exist is the end of data, not an error: its change
    // is stored.
    Bytes payload = I32(99);
    Add(payload, ChangePart(1, 0, true));
    EXPECT_EQ(ReadMove(Answer(a, Frame(REQ_GO_TO, 0, 0, 1, 4, 1, payload))).code, RSP_END_OF_DATA);
    EXPECT_EQ(Data().records[0].values[0].text, "Al");
}

// A go-to of a record that SET DELETED hides, before every record shown: the batch does
// not reach the beginning of the data, and a skip back lands on the first record shown.
TEST_F(RecordAnswers, AGoToOfAHiddenRecordDoesNotReachTheBeginning)
{
    Open(a);
    a.deletedMode = 1;
    Data().records[0].deleted = true;
    Moved m = ReadMove(Answer(a, Frame(REQ_GO_TO, 0, 0, 0, 0, 1, I32(1))));
    EXPECT_EQ(m.flags, ResponseFlags::Done);
    EXPECT_EQ(m.records, (std::vector<int32_t>{1}));
    m = ReadMove(Answer(a, SkipFrame(0, -1, 0, 1)));
    EXPECT_EQ(m.flags, ResponseFlags::Done | ResponseFlags::BeginOfData | ResponseFlags::FirstRecord);
    EXPECT_EQ(m.records, (std::vector<int32_t>{2}));
}

TEST_F(RecordAnswers, DeleteThenGoTop)
{
    Open(a);
    a.deletedMode = 1;
    Answer(a, Frame(REQ_GO_TOP, 0, 0, 0, 0, 1));
    // The deleted mark on record 1 with every column code 3, riding on go-top (p = 0).
    const Bytes rq{0, 30, 7, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 6, 0, 12, 0, 1, 0, 0xFF, 0x0F};
    EXPECT_EQ(rq, Frame(REQ_GO_TOP, 0, 0, 1, 0, 1, ChangePart(1, BlockFlags::Deleted, false)));
    Bytes expected = AnswerHead(REQ_GO_TOP, 0x0005, 4, 1);
    Add(expected, I32(8));
    Add(expected, kRecord2);
    EXPECT_EQ(Answer(a, rq), Sized(expected));
    EXPECT_TRUE(Data().records[0].deleted);
    EXPECT_EQ(Data().records[0].values[0].text, "Ada");
    // Recalled by a block without the mark.
    Answer(a, Frame(REQ_UPDATE_RECORD, 0, 0, 1, 0, 0, ChangePart(1, 0, false)));
    EXPECT_FALSE(Data().records[0].deleted);
}

TEST_F(RecordAnswers, UpdateAnswerCarriesTheNumberOfANewRecordOnly)
{
    Open(a, 0, 0);  // exclusive
    FocusName(a);
    EXPECT_EQ(Answer(a, Frame(REQ_UPDATE_RECORD, 0, 0, 1, 0, 0, ChangePart(2, 0, true))),
              (Bytes{0, 16, 9, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Data().records[1].values[0].text, "Al");
    // A record appended on the client: the block's number is the client's guess; the
    // server's number comes back with 0x0010.
    EXPECT_EQ(Answer(a, Frame(REQ_UPDATE_RECORD, 0, 0, 1, 0, 0, ChangePart(99, BlockFlags::NewRecord, true))),
              (Bytes{0, 20, 9, 0, 0, 0, 0, 0, 0x11, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0}));
    ASSERT_EQ(Data().records.size(), 8u);
    EXPECT_EQ(Data().records[7].values[0].text, "Al");
    EXPECT_EQ(Data().records[7].values[1].integer, 0);  // code 3 on a new record: empty
    EXPECT_EQ(Data().records[7].values[3].text, "        ");
    // The area now stands on the new record: a skip with no batch cursor goes from there,
    // through the NAME order, to the other "Al".
    Moved m = ReadMove(Answer(a, SkipFrame(0, -1, 0xFFFF, 1)));
    EXPECT_EQ(m.records, (std::vector<int32_t>{2}));
    // Record count of the exclusive area.
    EXPECT_EQ(Answer(a, Frame(REQ_REC_COUNT, 0, 0, 0, 0, 0)),
              (Bytes{0, 20, 13, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0}));
}

TEST_F(RecordAnswers, ChangedValuesOfEveryColumnType)
{
    Open(a);
    // Record 2: NAME emptied (code 0), AGE 70000 (i32), PAID false (code 2), BORN 2024-03-05
    // (four bytes), NOTE code 3, SCORE 3.25 (8 bytes).
    Bytes change{0, 0, 2, 0, 0, 0, 6, 0, 28, 0, 0, 0, 0x68, 0x0B, 0x70, 0x11, 0x01, 0x00, 120, 124, 3, 5};
    Add(change, Bytes{0, 0, 0, 0, 0, 0, 0x0A, 0x40});
    ASSERT_EQ(Head(Answer(a, Frame(REQ_UPDATE_RECORD, 0, 0, 1, 0, 0, change))).responseFlags, ResponseFlags::Done);
    const Record& r = Data().records[1];
    EXPECT_EQ(r.values[0].text, "");
    EXPECT_EQ(r.values[1].integer, 70000);
    EXPECT_FALSE(r.values[2].logical);
    EXPECT_EQ(r.values[3].text, "20240305");
    EXPECT_EQ(r.values[4].text, "");
    EXPECT_EQ(r.values[5].number, 3.25);
    // Short forms: AGE -5 as i16, PAID true, SCORE 7 as i16 is read as 7.0.
    const Bytes shorter{0, 0, 2, 0, 0, 0, 6, 0, 16, 0, 0, 0, 0xD7, 0x07, 0xFB, 0xFF, 7, 0};
    ASSERT_EQ(Head(Answer(a, Frame(REQ_UPDATE_RECORD, 0, 0, 1, 0, 0, shorter))).responseFlags, ResponseFlags::Done);
    EXPECT_EQ(r.values[1].integer, -5);
    EXPECT_TRUE(r.values[2].logical);
    EXPECT_EQ(r.values[3].text, "20240305");
    EXPECT_EQ(r.values[5].number, 7.0);
}

TEST_F(RecordAnswers, SharedAppendWithReleaseAndTheTableLock)
{
    Open(a);
    Open(b);
    const LockOwner ownerA = a.Area(0)->owner, ownerB = b.Area(0)->owner;
    Answer(a, Frame(REQ_GO_TOP, 0, 0, 0, 0, 1));
    // Append with release, the change of record 1 riding on it.
    Bytes payload = I32(0);
    Append16(payload, 1);
    Add(payload, ChangePart(1, 0, true));
    const Bytes rq{0, 40, 42, 0, 1, 0, 0, 0, 0, 0, 1,  0, 6, 0, 0,    0,    0, 0,   0,   0,
                   1, 0,  0,  0, 1, 0, 0, 0, 6, 0, 16, 0, 0, 0, 0xFD, 0x0F, 2, 'A', 'l', 0};
    EXPECT_EQ(rq, Frame(REQ_APPEND, 0, 0, 1, 6, 0, payload));
    EXPECT_EQ(Answer(a, rq), (Bytes{0, 20, 42, 0, 0, 0, 0, 0, 0x01, 0x01, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0}));
    EXPECT_EQ(Data().records[0].values[0].text, "Al");
    EXPECT_EQ(Locks().RecordOwner(8), ownerA);

    auto append = [](TableSession& s, uint16_t release) {
        Bytes p = I32(0);
        Append16(p, release);
        return Answer(s, Frame(REQ_APPEND, 0, 0, 0, 0, 0, p));
    };
    EXPECT_EQ(NumberOf(append(a, 0)), 9);  // keeps record 8 locked
    EXPECT_EQ(Locks().RecordOwner(8), ownerA);
    EXPECT_EQ(NumberOf(append(b, 1)), 10);
    EXPECT_EQ(NumberOf(append(a, 1)), 11);  // releases 8 and 9
    EXPECT_FALSE(Locks().RecordOwner(8));
    EXPECT_FALSE(Locks().RecordOwner(9));
    EXPECT_EQ(Locks().RecordOwner(10), ownerB);
    EXPECT_EQ(Locks().RecordOwner(11), ownerA);

    // Both see the other's records in their count.
    for (TableSession* s : {&a, &b})
        EXPECT_EQ(NumberOf(Answer(*s, Frame(REQ_REC_COUNT, 0, 0, 0, 0, 0))), 11);

    // While b holds the table lock a's append is refused: no 0x0100, nothing added.
    EXPECT_FALSE(Locks().LockFile(ownerB));  // a still holds record 11
    Locks().ReleaseRecords(ownerA);
    ASSERT_TRUE(Locks().LockFile(ownerB));
    EXPECT_EQ(append(a, 1), (Bytes{0, 16, 42, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Head(Answer(a, Frame(REQ_UPDATE_RECORD, 0, 0, 1, 0, 0, ChangePart(0, BlockFlags::NewRecord, true))))
                  .responseFlags,
              ResponseFlags::ErrorText);
    EXPECT_EQ(Data().records.size(), 11u);
    EXPECT_EQ(NumberOf(append(b, 0)), 12);
    // Closing b's area releases its locks.
    Answer(b, Frame(REQ_CLOSE_TABLE, 0, 0, 0, 0, 0));
    EXPECT_EQ(NumberOf(append(a, 0)), 13);
}

TEST_F(RecordAnswers, KeyNumberCountAndGoToInNaturalOrder)
{
    Open(a);
    a.deletedMode = 1;  // record 3 is passed over
    auto keyNo = [&](uint16_t cursor) {
        Bytes p;
        Append16(p, cursor);
        return Answer(a, Frame(REQ_KEY_NO, 0, 0, 0, 0, 0, p));
    };
    const Bytes count = Answer(a, Frame(REQ_KEY_COUNT, 0, 0, 0, 0, 0, Bytes(2, 0)));
    EXPECT_EQ(count, (Bytes{0, 20, 67, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0}));
    Moved m = ReadMove(Answer(a, Frame(REQ_KEY_GO_TO, 0, 0, 0, 0, 1, I32(3))));
    EXPECT_EQ(m.records, (std::vector<int32_t>{4}));
    EXPECT_EQ(NumberOf(keyNo(0)), 3);
    // The cursor names a record of the last batch.
    Answer(a, Frame(REQ_GO_TOP, 0, 0, 0, 0, 3));
    EXPECT_EQ(NumberOf(keyNo(2)), 3);  // batch 1, 2, 4
    EXPECT_EQ(NumberOf(keyNo(0xFFFF)), 1);
    // A deleted record reached by go-to has no key position; past the end neither.
    Answer(a, Frame(REQ_GO_TO, 0, 0, 0, 0, 1, I32(3)));
    EXPECT_EQ(NumberOf(keyNo(0)), 0);
    for (int32_t k : {0, 7, -5})
        EXPECT_EQ(ReadMove(Answer(a, Frame(REQ_KEY_GO_TO, 0, 0, 0, 0, 1, I32(k)))).code, RSP_END_OF_DATA);
}

TEST_F(RecordAnswers, BadChangesAndRecordRequestsGetAnErrorAndChangeNothing)
{
    Open(a);
    Open(b, 1, 0x0600);  // read-only
    Bytes keyed = ChangePart(1, 0, true);
    keyed[0] = 1;
    Bytes tooLong = ChangePart(1, 0, true);
    tooLong[14] = 12;  // "Al" claims 12 bytes
    Bytes wide = ChangePart(1, 0, false);
    wide[10] = 0xFD;
    wide[6] = 28;
    Add(wide, Bytes{11, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 0, 0, 0, 0});
    wide.resize(wide.size() - 4);
    Bytes columns = ChangePart(1, 0, true);
    columns[6] = 5;
    Bytes move = I32(2);
    Add(move, ChangePart(1, 0, true));
    Bytes eightByteAge = ChangePart(1, 0, false);  // AGE (int32) given the eight bytes of 40000.0
    eightByteAge[12] = 0xFB;
    eightByteAge[8] = 20;
    Add(eightByteAge, Bytes{0, 0, 0, 0, 0, 0x88, 0xE3, 0x40});
    const struct {
        const char* what;
        TableSession* s;
        Bytes frame;
    } cases[] = {
        {"update without change part", &a, Frame(REQ_UPDATE_RECORD, 0, 0, 0, 0, 0)},
        {"change part past the frame", &a, Frame(REQ_UPDATE_RECORD, 0, 0, 1, 40, 0, ChangePart(1, 0, true))},
        {"key columns", &a, Frame(REQ_UPDATE_RECORD, 0, 0, 1, 0, 0, keyed)},
        {"value past the block", &a, Frame(REQ_UPDATE_RECORD, 0, 0, 1, 0, 0, tooLong)},
        {"text wider than its column", &a, Frame(REQ_UPDATE_RECORD, 0, 0, 1, 0, 0, wide)},
        {"column count", &a, Frame(REQ_UPDATE_RECORD, 0, 0, 1, 0, 0, columns)},
        {"value of another size than its column", &a, Frame(REQ_UPDATE_RECORD, 0, 0, 1, 0, 0, eightByteAge)},
        {"no such record", &a, Frame(REQ_UPDATE_RECORD, 0, 0, 1, 0, 0, ChangePart(8, 0, true))},
        {"read-only area", &b, Frame(REQ_UPDATE_RECORD, 1, 0, 1, 0, 0, ChangePart(1, 0, true))},
        {"read-only append", &b, Frame(REQ_APPEND, 1, 0, 0, 0, 0, Bytes(6, 0))},
        {"append too short", &a, Frame(REQ_APPEND, 0, 0, 0, 0, 0, Bytes(5, 0))},
        {"change mark 2", &a, Frame(REQ_GO_TO, 0, 0, 2, 4, 1, move)},
        {"go-to too short", &a, Frame(REQ_GO_TO, 0, 0, 1, 4, 1, Bytes(3, 0))},
        {"key go-to too short", &a, Frame(REQ_KEY_GO_TO, 0, 0, 0, 0, 1, Bytes(2, 0))},
        {"seek key past the frame", &a, Frame(REQ_SEEK, 0, 0, 0, 0, 1, Bytes{1, 0, 9, 0, 'A'})},
        {"key number without cursor", &a, Frame(REQ_KEY_NO, 0, 0, 0, 0, 0)},
        {"record count not open", &a, Frame(REQ_REC_COUNT, 7, 0, 0, 0, 0)},
        {"update not open", &a, Frame(REQ_UPDATE_RECORD, 7, 0, 1, 0, 0, ChangePart(1, 0, true))},
    };
    for (const auto& c : cases) {
        const Bytes answer = Answer(*c.s, c.frame);
        EXPECT_EQ(Head(answer).responseFlags, ResponseFlags::ErrorText) << c.what;
        EXPECT_EQ(answer.back(), 0) << c.what;
    }
    EXPECT_EQ(Data().records[0].values[0].text, "Ada");
    EXPECT_EQ(Data().records[0].values[1].integer, 34);
    EXPECT_EQ(Data().records.size(), 7u);
}

}  // namespace
}  // namespace kelsrv
