// Locks and table operations as the server answers them: frames in, frames out, and two
// or more connections contending for one table's locks.
#include "table_fixture.h"
#include "wire/codes.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace kelsrv {
namespace {

using namespace kel;
using namespace test;

Bytes Sized(Bytes b)
{
    b[0] = uint8_t(b.size() >> 8);
    b[1] = uint8_t(b.size());
    return b;
}

// An answer header: length (filled by Sized), code, client id 0, reserved 0, flags, result,
// first-block offset, block count.
Bytes AnswerHead(uint16_t code, uint16_t flags, uint16_t result = 0, uint16_t p2 = 0, uint16_t p3 = 0)
{
    Bytes h{0, 0};
    for (uint16_t v : {code, uint16_t(0), uint16_t(0), flags, result, p2, p3})
        Append16(h, v);
    return h;
}

Bytes I32(int32_t v)
{
    Bytes b;
    Append32(b, uint32_t(v));
    return b;
}

void Add(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// PEOPLE's record 2 as a block: head, map, NAME "Bo" (short form), AGE 35 (i16), PAID false
// (code 2), BORN (four bytes), NOTE empty (code 0), SCORE 13.5 (8 bytes).
const Bytes kRecord2{2, 0,  0, 0,   6,   0, 30, 0, 0, 0, 0x65, 0x08, 2, 'B',  'o',
                     0, 35, 0, 119, 190, 1, 2,  0, 0, 0, 0,    0,    0, 0x2B, 0x40};

Bytes LockFrame(uint16_t kind, int32_t r, uint16_t area = 0) { return Frame(REQ_LOCK, area, kind, 1, 100, 0, I32(r)); }

Bytes NamesPayload(const std::string& owner, const std::string& table)
{
    Bytes p;
    AppendText(p, owner);
    AppendText(p, table);
    AppendText(p, "");
    AppendText(p, "");
    return p;
}

uint16_t Flags(const Bytes& a) { return Head(a).responseFlags; }
uint16_t Result(const Bytes& a) { return Head(a).result; }

class LockAnswers : public ::testing::Test {
protected:
    Catalogue catalogue{[] {
        std::vector<Table> t;
        t.push_back(People());
        Table other = People();
        other.name = "OTHER";
        t.push_back(other);
        return t;
    }()};
    TableSession a{catalogue}, b{catalogue};

    void Open(TableSession& s, uint16_t flags = 0x0400, const std::string& table = "people")
    {
        ASSERT_EQ(Flags(Answer(s, OpenFrame(0, flags, 5, "DATA", table))) & 0x0401, 0x0001);
    }
    void GoTo(TableSession& s, int32_t r) { Answer(s, Frame(REQ_GO_TO, 0, 0, 0, 0, 1, I32(r))); }
    TableLocks& Locks() { return catalogue.Find("DATA", "PEOPLE")->locks; }
    bool Granted(TableSession& s, uint16_t kind, int32_t r) { return Flags(Answer(s, LockFrame(kind, r))) & 0x0040; }
};

TEST_F(LockAnswers, LockOfTheCurrentAndOfAnotherRecord)
{
    Open(a);
    GoTo(a, 2);
    const Bytes rq{0, 20, 11, 0, 1, 0, 0, 0, 0x11, 0, 1, 0, 100, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_EQ(LockFrame(0x0011, 2), rq);
    // The grant brings the current record as the first block.
    Bytes expected = AnswerHead(REQ_LOCK, 0x0041, 0, 4, 1);
    Add(expected, I32(2));
    Add(expected, kRecord2);
    EXPECT_EQ(Answer(a, rq), Sized(expected));
    // A record lock of record 5 while on 2: granted, nothing brought, record 2 kept.
    EXPECT_EQ(Answer(a, LockFrame(0x0002, 5)), Sized(AnswerHead(REQ_LOCK, 0x0041)));
    EXPECT_EQ(Locks().RecordsOf(a.Area(0)->owner), (std::vector<int32_t>{2, 5}));
    // The lock list names both.
    Bytes list = AnswerHead(REQ_LOCK_LIST, 0x0001, 2);
    Add(list, I32(2));
    Add(list, I32(5));
    EXPECT_EQ(Answer(a, Frame(REQ_LOCK_LIST, 0, 0, 0, 0, 0)), Sized(list));
    // An exclusive lock of the current record lets the others go.
    EXPECT_TRUE(Granted(a, 0x0011, 2));
    EXPECT_EQ(Locks().RecordsOf(a.Area(0)->owner), (std::vector<int32_t>{2}));
    // Locking the phantom position is granted with nothing brought (0x0100); being exclusive,
    // it lets record 2 go.
    Bytes phantom = AnswerHead(REQ_LOCK, 0x0141);
    Add(phantom, I32(8));
    EXPECT_EQ(Answer(a, LockFrame(0x0019, 8)), Sized(phantom));
    EXPECT_TRUE(Locks().RecordsOf(a.Area(0)->owner).empty());
    // A record that is not there is not granted.
    EXPECT_EQ(Answer(a, LockFrame(0x0002, 9)), Sized(AnswerHead(REQ_LOCK, 0x0001)));
}

TEST_F(LockAnswers, FileLockNamesTheLastRecordAndUnlockOfAllReleasesIt)
{
    Open(a);
    Open(b);
    GoTo(a, 2);
    Bytes expected = AnswerHead(REQ_LOCK, 0x0041, 0, 4, 1);
    Add(expected, I32(8));  // seven records: the last record number plus 1
    Add(expected, kRecord2);
    EXPECT_EQ(Answer(a, LockFrame(0x0004, 2)), Sized(expected));
    EXPECT_FALSE(Granted(b, 0x0002, 4));
    EXPECT_FALSE(Granted(b, 0x0004, 1));
    // Unlock of one record keeps the file lock; unlock of 0 releases it.
    const Bytes unlockOne{0, 20, 12, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0};
    EXPECT_EQ(Frame(REQ_UNLOCK, 0, 0, 0, 0, 0, I32(4)), unlockOne);
    EXPECT_EQ(Answer(a, unlockOne), Sized(AnswerHead(REQ_UNLOCK, 0x0001)));
    EXPECT_FALSE(Granted(b, 0x0002, 4));
    EXPECT_EQ(Answer(a, Frame(REQ_UNLOCK, 0, 0, 0, 0, 0, I32(0))), Sized(AnswerHead(REQ_UNLOCK, 0x0001)));
    EXPECT_TRUE(Granted(b, 0x0002, 4));
    // A file lock is refused while another holds a record lock.
    EXPECT_FALSE(Granted(a, 0x0004, 2));
    // An exclusive lock of the current record lets the file lock go; a record lock beside
    // the others keeps it.
    Answer(b, Frame(REQ_UNLOCK, 0, 0, 0, 0, 0, I32(0)));
    ASSERT_TRUE(Granted(a, 0x0004, 2));
    EXPECT_TRUE(Granted(a, 0x0002, 3));
    EXPECT_FALSE(Granted(b, 0x0002, 6));
    EXPECT_TRUE(Granted(a, 0x0011, 2));
    EXPECT_TRUE(Granted(b, 0x0002, 6));
}

TEST_F(LockAnswers, UnlockCarriesTheChangesOfTheRecord)
{
    Open(a);
    GoTo(a, 1);
    EXPECT_TRUE(Granted(a, 0x0011, 1));
    // k = 0, then a block of record 1 changing NAME to "Al" and leaving the rest.
    Bytes payload = I32(1);
    Add(payload, Bytes{0, 0, 1, 0, 0, 0, 6, 0, 16, 0, 0, 0, 0xFD, 0x0F, 2, 'A', 'l', 0});
    EXPECT_EQ(Answer(a, Frame(REQ_UNLOCK, 0, 0, 1, 4, 0, payload)), Sized(AnswerHead(REQ_UNLOCK, 0x0001)));
    EXPECT_EQ(a.Area(0)->table->data.records[0].values[0].text, "Al");
    EXPECT_FALSE(Locks().RecordOwner(1));
}

Bytes ErrorText(uint16_t code, const std::string& text)
{
    Bytes a = AnswerHead(code, 0x0002);
    a.insert(a.end(), text.begin(), text.end());
    a.push_back(0);
    return Sized(a);
}

// The change part of record r: no key columns, a block that sets NAME to "Al" (code 1) and
// leaves the other five columns (code 3); or, with `deleted`, changes no column and carries
// the deleted flag.
Bytes ChangeOf(int32_t r, bool deleted = false)
{
    Bytes p{0, 0};
    Add(p, I32(r));
    if (deleted)
        Add(p, Bytes{6, 0, 12, 0, 1, 0, 0xFF, 0x0F});
    else
        Add(p, Bytes{6, 0, 16, 0, 0, 0, 0xFD, 0x0F, 2, 'A', 'l', 0});
    return p;
}

// The requests that carry a record's changes: an update, a move, an unlock and an append.
std::vector<std::pair<const char*, Bytes>> ChangeRequests(const Bytes& change)
{
    Bytes goTo = I32(1), unlock = I32(0), append = I32(0);
    Add(goTo, change);
    Add(unlock, change);
    Add(append, Bytes{0, 0});
    Add(append, change);
    return {{"update", Frame(REQ_UPDATE_RECORD, 0, 0, 1, 0, 0, change)},
            {"go to", Frame(REQ_GO_TO, 0, 0, 1, 4, 1, goTo)},
            {"unlock", Frame(REQ_UNLOCK, 0, 0, 1, 4, 0, unlock)},
            {"append", Frame(REQ_APPEND, 0, 0, 1, 6, 0, append)}};
}

// While another connection holds record 2, or the file lock, no request changes record 2
// (columns or deleted mark): an error answer, the table and this area's locks as they were.
TEST_F(LockAnswers, AChangeOfARecordAnotherConnectionHoldsIsRefused)
{
    Open(a);
    Open(b);
    const Table before = a.Area(0)->table->data;
    for (const uint16_t kind : {uint16_t(0x0002), uint16_t(0x0004)}) {
        // Beside b's record lock, a holds record 5; b's file lock leaves a none.
        const bool file = kind == 0x0004;
        const std::vector<int32_t> own = file ? std::vector<int32_t>{} : std::vector<int32_t>{5};
        if (!file) {
            ASSERT_TRUE(Granted(a, 0x0002, 5));
        }
        ASSERT_TRUE(Granted(b, kind, 2));
        const std::string why = file ? "Table locked by another session" : "Record 2 locked by another session";
        for (const bool deleted : {false, true}) {
            for (const auto& [what, frame] : ChangeRequests(ChangeOf(2, deleted))) {
                SCOPED_TRACE(std::string(what) + (deleted ? ", deleted mark" : ", NAME") + ", lock kind " +
                             std::to_string(kind));
                EXPECT_EQ(Answer(a, frame), ErrorText(Head(frame).responseCode, why));
                const Table& now = a.Area(0)->table->data;
                ASSERT_EQ(now.records.size(), before.records.size());
                EXPECT_EQ(now.records[1].values[0].text, "Bo");
                EXPECT_EQ(now.records[1].deleted, false);
                EXPECT_EQ(Locks().RecordsOf(a.Area(0)->owner), own);
            }
        }
        Answer(a, Frame(REQ_UNLOCK, 0, 0, 0, 0, 0, I32(0)));
        Answer(b, Frame(REQ_UNLOCK, 0, 0, 0, 0, 0, I32(0)));
    }
    // Nobody else holds record 2 now: the same update lands.
    EXPECT_EQ(Answer(a, Frame(REQ_UPDATE_RECORD, 0, 0, 1, 0, 0, ChangeOf(2))), Sized(AnswerHead(REQ_UPDATE_RECORD, 1)));
    EXPECT_EQ(a.Area(0)->table->data.records[1].values[0].text, "Al");
}

// Locks hold against other connections: another area of the same connection may change a
// record this connection's area holds, and a change that leaves the columns and the mark
// as they are (a block of code 3 only) is no change.
TEST_F(LockAnswers, ARecordHeldByTheSameConnectionOrLeftAsItIsTakesTheRequest)
{
    Open(a);
    Open(b);
    ASSERT_EQ(Flags(Answer(a, OpenFrame(1, 0x0400, 5, "DATA", "people"))) & 0x0401, 0x0001);
    ASSERT_EQ(Flags(Answer(a, LockFrame(0x0002, 2, 1))), 0x0041);
    EXPECT_EQ(Answer(a, Frame(REQ_UPDATE_RECORD, 0, 0, 1, 0, 0, ChangeOf(2))), Sized(AnswerHead(REQ_UPDATE_RECORD, 1)));
    EXPECT_EQ(a.Area(0)->table->data.records[1].values[0].text, "Al");
    Bytes same{0, 0};
    Add(same, I32(2));
    Add(same, Bytes{6, 0, 12, 0, 0, 0, 0xFF, 0x0F});
    EXPECT_EQ(Answer(b, Frame(REQ_UPDATE_RECORD, 0, 0, 1, 0, 0, same)), Sized(AnswerHead(REQ_UPDATE_RECORD, 1)));
}

// The lock list's count is a u16 and its numbers must fit one frame: 16 379 of them do; a
// longer list is refused, never cut short.
TEST_F(LockAnswers, ALockListLongerThanOneAnswerIsRefused)
{
    Open(a);
    constexpr int32_t kFit = (65535 - 16) / 4;
    const LockOwner owner = a.Area(0)->owner;
    for (int32_t r = 1; r <= kFit; ++r)
        ASSERT_TRUE(Locks().LockRecord(owner, r));
    const Bytes list = Answer(a, Frame(REQ_LOCK_LIST, 0, 0, 0, 0, 0));
    ASSERT_EQ(list.size(), 65532u);
    Bytes head = AnswerHead(REQ_LOCK_LIST, 0x0001, 16379);
    head[0] = 0xFF;
    head[1] = 0xFC;
    EXPECT_EQ(Bytes(list.begin(), list.begin() + 16), head);
    EXPECT_EQ(Bytes(list.end() - 4, list.end()), I32(kFit));
    ASSERT_TRUE(Locks().LockRecord(owner, kFit + 1));
    EXPECT_EQ(Answer(a, Frame(REQ_LOCK_LIST, 0, 0, 0, 0, 0)),
              ErrorText(REQ_LOCK_LIST, "Lock list longer than one answer"));
    for (int32_t r = kFit + 2; r <= 20000; ++r)
        ASSERT_TRUE(Locks().LockRecord(owner, r));
    EXPECT_EQ(Answer(a, Frame(REQ_LOCK_LIST, 0, 0, 0, 0, 0)),
              ErrorText(REQ_LOCK_LIST, "Lock list longer than one answer"));
}

TEST_F(LockAnswers, RecordStatusAndLockOwner)
{
    Open(a);
    Open(b);
    auto status = [&](uint16_t type, int32_t r) {
        return Result(Answer(b, Frame(REQ_REC_STATUS, 0, 0, type, 0, 0, I32(r))));
    };
    EXPECT_EQ(status(1, 3), 1);  // record 3 is deleted
    EXPECT_EQ(status(1, 2), 0);
    EXPECT_EQ(status(1, 99), 0);
    EXPECT_EQ(status(2, 2), 0);
    EXPECT_TRUE(Granted(a, 0x0002, 2));
    EXPECT_EQ(status(2, 2), 1);

    // Nobody holds record 4: no owner named.
    EXPECT_EQ(Answer(b, Frame(REQ_LOCK_OWNER, 0, 0, 1, 0, 0, I32(4))), Sized(AnswerHead(REQ_LOCK_OWNER, 0x0001)));
    const Bytes owner = Answer(b, Frame(REQ_LOCK_OWNER, 0, 0, 1, 0, 0, I32(2)));
    ASSERT_EQ(owner.size(), 29u + 12);
    EXPECT_EQ(Result(owner), 1);
    EXPECT_EQ(uint16_t(owner[16] | owner[17] << 8), uint16_t(a.Area(0)->owner >> 16));
    EXPECT_EQ(owner[18], 0);
    EXPECT_EQ(owner[19], 0);
    for (size_t i = 20; i < 28; ++i)
        EXPECT_TRUE(owner[i] >= '0' && owner[i] <= '9');
    EXPECT_EQ(owner[28], 0);
    EXPECT_EQ(std::string(owner.begin() + 29, owner.end() - 1), "Record lock");
    EXPECT_EQ(owner.back(), 0);
    // Asking changes nobody's locks.
    EXPECT_EQ(Locks().RecordsOf(b.Area(0)->owner), std::vector<int32_t>{});
    EXPECT_EQ(Locks().RecordOwner(2), a.Area(0)->owner);
}

TEST_F(LockAnswers, EachLockGoesToOneConnectionAndEndsWithIt)
{
    auto c = std::make_unique<TableSession>(catalogue);
    Open(a);
    Open(b);
    Open(*c);
    // Record 3: the first asker has it; the others are refused until it lets go.
    EXPECT_TRUE(Granted(a, 0x0002, 3));
    EXPECT_FALSE(Granted(b, 0x0002, 3));
    EXPECT_FALSE(Granted(*c, 0x0002, 3));
    EXPECT_TRUE(Granted(b, 0x0002, 4));
    EXPECT_FALSE(Granted(*c, 0x0004, 1));  // others hold record locks
    Answer(a, Frame(REQ_UNLOCK, 0, 0, 0, 0, 0, I32(3)));
    EXPECT_TRUE(Granted(*c, 0x0002, 3));
    EXPECT_FALSE(Granted(a, 0x0002, 3));
    // c's connection ends: its lock goes with it.
    c.reset();
    EXPECT_TRUE(Granted(a, 0x0002, 3));
    // Closing the area releases its locks too.
    Answer(b, Frame(REQ_CLOSE_TABLE, 0, 0, 0, 0, 0));
    Answer(a, Frame(REQ_UNLOCK, 0, 0, 0, 0, 0, I32(0)));
    EXPECT_TRUE(Granted(a, 0x0004, 1));
    Open(b);
    EXPECT_FALSE(Granted(b, 0x0002, 5));
}

TEST_F(LockAnswers, PackAndZapOnlyWhenExclusive)
{
    Open(a);
    const Bytes pack{0, 16, 22, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Frame(REQ_PACK, 0, 0, 0, 0, 0), pack);
    EXPECT_FALSE(Flags(Answer(a, pack)) & 0x0001);
    EXPECT_EQ(Flags(Answer(a, pack)), 0x0002);
    EXPECT_FALSE(Flags(Answer(a, Frame(REQ_ZAP, 0, 0, 0, 0, 0))) & 0x0001);
    EXPECT_EQ(a.Area(0)->table->data.records.size(), 7u);
    Answer(a, Frame(REQ_CLOSE_TABLE, 0, 0, 0, 0, 0));

    Open(a, 0);
    EXPECT_EQ(Answer(a, pack), Sized(AnswerHead(REQ_PACK, 0x0001)));
    EXPECT_EQ(a.Area(0)->table->data.records.size(), 6u);  // the deleted record 3 is gone
    EXPECT_EQ(a.Area(0)->table->data.records[2].values[0].text, "Di");
    EXPECT_EQ(Answer(a, Frame(REQ_ZAP, 0, 0, 0, 0, 0)), Sized(AnswerHead(REQ_ZAP, 0x0001)));
    EXPECT_TRUE(a.Area(0)->table->data.records.empty());
    Answer(a, Frame(REQ_CLOSE_TABLE, 0, 0, 0, 0, 0));

    Open(a, 0x0200);  // exclusive but read-only
    EXPECT_EQ(Flags(Answer(a, Frame(REQ_ZAP, 0, 0, 0, 0, 0))), 0x0002);
}

TEST_F(LockAnswers, DropExistsAndRename)
{
    const Bytes names = NamesPayload("DATA", "other");
    const Bytes exists = Frame(REQ_TABLE_EXISTS, 0xFFFF, 0, 0, 0, 0, names);
    const Bytes expectedRq{0, 29,  21,  0,   1,   0, 0xFF, 0xFF, 0,   0,   0,   0, 0, 0, 0,
                           0, 'D', 'A', 'T', 'A', 0, 'o',  't',  'h', 'e', 'r', 0, 0, 0};
    EXPECT_EQ(exists, expectedRq);
    EXPECT_EQ(Answer(a, exists), Sized(AnswerHead(REQ_TABLE_EXISTS, 0x0101)));
    EXPECT_EQ(Answer(a, Frame(REQ_TABLE_EXISTS, 0xFFFF, 0, 0, 0, 0, NamesPayload("DATA", "NONE"))),
              Sized(AnswerHead(REQ_TABLE_EXISTS, 0x0001)));

    // Index and bag: an index file names an order, a bag the table.
    auto index = [&](const std::string& idx, const std::string& bag) {
        Bytes p = NamesPayload("DATA", "PEOPLE");
        AppendText(p, idx);
        AppendText(p, bag);
        return Result(Answer(a, Frame(REQ_INDEX_EXISTS, 0xFFFF, 0, 0, 0, 0, p)));
    };
    EXPECT_EQ(index("name.ntx", ""), 1);
    EXPECT_EQ(index("C:\\DATA\\AGE.NTX", ""), 0);
    EXPECT_EQ(index("", "PEOPLE.CDX"), 1);
    EXPECT_EQ(index("", "OTHER.CDX"), 0);

    // Rename: refused while open, to a name in use, or to nothing.
    auto rename = [&](const std::string& from, const std::string& to) {
        Bytes p = NamesPayload("DATA", from);
        AppendText(p, to);
        return Answer(a, Frame(REQ_RENAME_TABLE, 0xFFFF, 0, 0, 1, 0, p));
    };
    Open(b, 0x0400, "other");
    EXPECT_EQ(Result(rename("OTHER", "THIRD")), 0);
    Answer(b, Frame(REQ_CLOSE_TABLE, 0, 0, 0, 0, 0));
    EXPECT_EQ(Result(rename("OTHER", "people")), 0);
    EXPECT_EQ(Result(rename("OTHER", "")), 0);
    EXPECT_EQ(rename("OTHER", "THIRD"), Sized(AnswerHead(REQ_RENAME_TABLE, 0x0001, 1)));
    EXPECT_EQ(Flags(Answer(a, exists)), 0x0001);
    EXPECT_EQ(Flags(Answer(a, Frame(REQ_TABLE_EXISTS, 0xFFFF, 0, 0, 0, 0, NamesPayload("DATA", "third")))), 0x0101);

    // Drop: refused while open; then gone.
    const Bytes drop = Frame(REQ_DROP_TABLE, 0xFFFF, 0, 0, 0, 0, NamesPayload("DATA", "THIRD"));
    Open(b, 0x0400, "third");
    EXPECT_EQ(Answer(a, drop), Sized(AnswerHead(REQ_DROP_TABLE, 0x0001, 0)));
    Answer(b, Frame(REQ_CLOSE_TABLE, 0, 0, 0, 0, 0));
    EXPECT_EQ(Answer(a, drop), Sized(AnswerHead(REQ_DROP_TABLE, 0x0001, 1)));
    EXPECT_EQ(Answer(a, drop), Sized(AnswerHead(REQ_DROP_TABLE, 0x0001, 0)));
    EXPECT_EQ(Result(Answer(a, Frame(REQ_DROP_TABLE, 0xFFFF, 0, 0, 0, 0, NamesPayload("", "")))), 0);
}

// Requests cut short, with names that run past the frame, for an area not open or with a
// kind that means nothing: an error answer each, the locks untouched.
// A lock whose answer cannot carry the current record (WIDE's record 4 fits no answer) is
// an error, and the area's locks stay as they were: none taken, none released.
TEST(LockAnswersOfAWideTable, ALockWhoseAnswerFailsChangesNoLock)
{
    Catalogue catalogue{[] {
        std::vector<Table> t;
        t.push_back(Wide());
        return t;
    }()};
    TableSession a{catalogue}, b{catalogue};
    for (TableSession* s : {&a, &b})
        ASSERT_EQ(Flags(Answer(*s, OpenFrame(0, 0x0400, 5, "DATA", "WIDE"))) & 0x0401, 0x0001);
    TableLocks& locks = catalogue.Find("DATA", "WIDE")->locks;
    ASSERT_EQ(Flags(Answer(a, LockFrame(0x0002, 1))), 0x0041);  // record 1 beside the others
    for (uint16_t kind : {0x0001, 0x0002 | 0x0010, 0x0004}) {
        SCOPED_TRACE(kind);
        const Bytes answer = Answer(a, LockFrame(kind, 4));
        EXPECT_EQ(Flags(answer), ResponseFlags::ErrorText);
        EXPECT_EQ(Bytes(answer.begin() + 16, answer.end() - 1), [] {
            const std::string text = "Record too large for an answer";
            return Bytes(text.begin(), text.end());
        }());
        EXPECT_EQ(locks.RecordsOf(a.Area(0)->owner), (std::vector<int32_t>{1}));
        EXPECT_FALSE(locks.Holder(4).has_value());
    }
    // The other connection locks record 4 and record 2: no file lock stands in its way.
    EXPECT_EQ(Flags(Answer(b, LockFrame(0x0002, 4))), 0x0041);
    EXPECT_EQ(Flags(Answer(b, LockFrame(0x0002, 2))), 0x0041);
}

TEST_F(LockAnswers, BadFramesAreAnsweredWithAnError)
{
    Open(a);
    Bytes names = NamesPayload("DATA", "PEOPLE");
    names.pop_back();
    const Bytes bad[] = {
        Frame(REQ_LOCK, 0, 0x0002, 1, 100, 0),
        Frame(REQ_LOCK, 0, 0x0002, 1, 100, 0, Bytes{1, 0}),
        Frame(REQ_LOCK, 0, 0x0000, 1, 100, 0, I32(1)),
        Frame(REQ_LOCK, 0, 0x0006, 1, 100, 0, I32(1)),
        Frame(REQ_LOCK, 3, 0x0002, 1, 100, 0, I32(1)),
        Frame(REQ_UNLOCK, 0, 0, 0, 0, 0),
        Frame(REQ_UNLOCK, 0, 0, 2, 0, 0, I32(0)),
        Frame(REQ_UNLOCK, 0, 0, 1, 40, 0, I32(0)),
        Frame(REQ_REC_STATUS, 0, 0, 1, 0, 0, Bytes{1}),
        Frame(REQ_REC_STATUS, 0, 0, 3, 0, 0, I32(1)),
        Frame(REQ_LOCK_OWNER, 0, 0, 1, 0, 0),
        Frame(REQ_LOCK_LIST, 4, 0, 0, 0, 0),
        Frame(REQ_PACK, 4, 0, 0, 0, 0),
        Frame(REQ_DROP_TABLE, 0xFFFF, 0, 0, 0, 0, names),
        Frame(REQ_TABLE_EXISTS, 0xFFFF, 0, 0, 0, 0),
        Frame(REQ_INDEX_EXISTS, 0xFFFF, 0, 0, 0, 0, NamesPayload("DATA", "PEOPLE")),
        Frame(REQ_RENAME_TABLE, 0xFFFF, 0, 0, 1, 0, NamesPayload("DATA", "PEOPLE")),
    };
    for (const Bytes& f : bad) {
        const Bytes answer = Answer(a, f);
        EXPECT_EQ(Flags(answer), 0x0002) << "request " << (f[2] | f[3] << 8);
        EXPECT_EQ(answer.back(), 0);
    }
    EXPECT_TRUE(Locks().RecordsOf(a.Area(0)->owner).empty());
    EXPECT_EQ(catalogue.OpenCount("DATA", "PEOPLE"), 1u);
}

// Random frames of the lock, table-operation and filter requests: an answer every time,
// never a read outside a frame.
TEST_F(LockAnswers, RandomFramesNeverCrash)
{
    Open(a);
    Open(b);
    const uint16_t codes[] = {REQ_LOCK,         REQ_UNLOCK,       REQ_REC_STATUS,   REQ_LOCK_OWNER,
                              REQ_LOCK_LIST,    REQ_PACK,         REQ_ZAP,          REQ_DROP_TABLE,
                              REQ_TABLE_EXISTS, REQ_INDEX_EXISTS, REQ_RENAME_TABLE, REQ_SET_FILTER};
    std::mt19937 rng(1120);
    for (int i = 0; i < 5000; ++i) {
        Bytes f(16 + rng() % 40);
        for (uint8_t& x : f)
            x = uint8_t(rng() % 3 == 0 ? 0 : rng() % 4 == 0 ? 'A' + rng() % 26 : rng());
        Put16(f, 2, codes[rng() % std::size(codes)]);
        Put16(f, 6, rng() % 4 == 0 ? 0xFFFF : uint16_t(rng() % 2));
        Put16(f, 10, uint16_t(rng() % 4));
        Put16(f, 12, uint16_t(rng() % 30));
        const Bytes answer = AnswerTableRequest(rng() % 2 ? a : b, AsRequest(f));
        ASSERT_GE(answer.size(), 16u);
    }
}

}  // namespace
}  // namespace kelsrv
