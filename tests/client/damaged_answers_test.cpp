// Answers damaged on the way, under an error handler that answers "default": an answer
// cut to its header, a bare header with chosen flags and an error answer. The area takes
// nothing from them: it stays where it stood, with its fields, the error reaches the
// application, and the next write names the record the area stands on.
#include "client/drivers/client_area.h"
#include "client/navigation/moves.h"
#include "client/navigation/position.h"
#include "client/session/session_state.h"
#include "platform/runtime/error.h"
#include "table_fixture.h"
#include "wire/codes.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace clienttest {
namespace {

using namespace kel;
using rt::Item;
using rt::db::Area;

struct Damage {
    enum Kind {
        Cut,    // the server's answer cut to its 16-byte header, its flags kept
        Bare,   // a bare header with these flags; with 0x0001 the server performed the request
        Error,  // an error answer: the server refused
    };
    const char* name;
    Kind kind;
    uint16_t flags = 0;
};

constexpr Damage kCut{"cut to its header", Damage::Cut};
constexpr Damage kError{"error answer", Damage::Error};

class DamagedAnswerTest : public TableTest {
protected:
    // NAMES with NAME controlling, standing on record 4 (Bo); errors answered "default".
    void Open(bool shared = true)
    {
        UseNames(shared);
        area_ = rt::db::currentArea();
        ASSERT_EQ(area_->table->go(area_, 4), 0);
        rt::setErrorHandler([this](rt::ErrorObject& e) {
            errors_.push_back(e);
            e.flags |= rt::kErrCanDefault;
            return rt::kAnswerDefault;
        });
        errors_.clear();
    }

    // The next answer to `code` damaged; later ones are the server's.
    void DamageNext(uint16_t code, const Damage& d)
    {
        auto armed = std::make_shared<bool>(true);
        script_ = [this, code, d, armed](const kelsrv::Request& rq) -> std::optional<Bytes> {
            if (rq.header.requestCode != code || !*armed)
                return std::nullopt;
            *armed = false;
            if (d.kind == Damage::Error)
                return AnswerFrame(ResponseFlags::ErrorText, TextBytes("refused"));
            Bytes answer = ServerAnswer(rq);
            if (d.kind == Damage::Bare)
                return HeaderFrame({code, 0, 0, d.flags, 0, 0, 0});
            answer.resize(16);
            return answer;
        };
    }

    void ExpectRaised(const Damage& d)
    {
        ASSERT_EQ(errors_.size(), 1u);
        const rt::ErrorObject& e = errors_[0];
        EXPECT_EQ(e.subsystem, "KELNTX");
        if (d.kind == Damage::Error) {
            EXPECT_EQ(e.subCode, 1401);
            EXPECT_EQ(e.description, "Server Error (refused) ");
        } else {
            EXPECT_EQ(e.subCode, 1254);
            EXPECT_EQ(e.description, "General error  (Communication error) ");
        }
        errors_.clear();
    }

    // The area still on Bo (record 4) with its fields; a change made next reaches Bo and
    // neither record 1 nor record 2 (the ends of both orders).
    void ExpectOnBoAndItsChangeThere(int32_t age)
    {
        EXPECT_EQ(RecNo(), 4);
        EXPECT_EQ(Name(), "Bo        ");
        PutAge(age);
        script_ = nullptr;
        ASSERT_EQ(area_->table->flush(area_), 0);
        EXPECT_EQ(AgeOf(1), 21);
        EXPECT_EQ(AgeOf(2), 22);
        EXPECT_EQ(AgeOf(4), age);
        EXPECT_TRUE(errors_.empty());
    }

    int32_t RecNo() { return CurrentRecNo(area_); }
    std::string Name() { return FieldGet(1).asText(); }
    int32_t Age() { return int32_t(FieldGet(2).asLong()); }
    void PutAge(int32_t age)
    {
        Item v = Item::integer(age);
        ASSERT_EQ(area_->table->putValue(area_, 2, &v), 0);
    }
    // The age the server holds for a record, read by going there.
    int32_t AgeOf(int32_t recNo)
    {
        script_ = nullptr;
        EXPECT_EQ(area_->table->go(area_, recNo), 0);
        return Age();
    }

    Area* area_ = nullptr;
};

struct MoveCase {
    const char* name;
    uint16_t code;
    std::function<bool(Area*)> move;  // true when the move reports success
};

// Every move, each answer damaged every way: the area stays on Bo with its fields, and a
// change made next is sent for Bo, not for the record the move aimed at or record 1.
TEST_F(DamagedAnswerTest, ADamagedMoveAnswerLeavesTheAreaWhereItStood)
{
    Open();
    const MoveCase moves[] = {
        {"go top", REQ_GO_TOP, [](Area* a) { return a->table->goTop(a) == 0; }},
        {"go bottom", REQ_GO_BOTTOM, [](Area* a) { return a->table->goBottom(a) == 0; }},
        {"go to", REQ_GO_TO, [](Area* a) { return a->table->go(a, 1) == 0; }},
        {"skip forward", REQ_SKIP, [](Area* a) { return a->table->skip(a, 1) == 0; }},
        {"skip back", REQ_SKIP, [](Area* a) { return a->table->skip(a, -1) == 0; }},
        {"seek", REQ_SEEK,
         [](Area* a) {
             Item key = Item::text("Cy");
             return a->table->seek(a, false, &key, false) == 0;
         }},
        {"key go-to", REQ_KEY_GO_TO, [](Area* a) { return KeyGoTo(a, 1) == 1; }},
    };
    const Damage damages[] = {
        kCut,
        kError,
        {"done, neither a record nor an end", Damage::Bare, ResponseFlags::Done},
        {"end of data without its value", Damage::Bare, ResponseFlags::Done | ResponseFlags::EndOfData},
    };
    int32_t age = 100;
    for (const MoveCase& m : moves)
        for (const Damage& d : damages) {
            SCOPED_TRACE(testing::Message() << m.name << ", " << d.name);
            ASSERT_EQ(AgeOf(4), Age());
            ASSERT_EQ(Name(), "Bo        ");
            DamageNext(m.code, d);
            EXPECT_FALSE(m.move(area_));
            ExpectRaised(d);
            EXPECT_FALSE(area_->eof);
            EXPECT_FALSE(area_->bof);
            ExpectOnBoAndItsChangeThere(++age);
        }
}

struct NumberCase {
    const char* name;
    uint16_t code;
    std::function<int32_t(Area*)> ask;
    int32_t answer;  // the server's number
};

// The record count, key number and key count: no number is made up from a damaged answer,
// and none is kept, so the next question goes to the server again.
TEST_F(DamagedAnswerTest, ADamagedNumberAnswerGivesNoNumber)
{
    Open();
    const NumberCase numbers[] = {
        {"record count", REQ_REC_COUNT,
         [](Area* a) {
             int32_t n = -7;  // stays when the count fails
             return a->table->reccount(a, &n) == 0 ? n : -7;
         },
         5},
        {"key number", REQ_KEY_NO, [](Area* a) { return KeyNo(a, 0, 0); }, 2},
        {"key count", REQ_KEY_COUNT, [](Area* a) { return KeyCount(a, 0, 0); }, 5},
    };
    const Damage damages[] = {kCut, kError, {"done without its number", Damage::Bare, ResponseFlags::Done}};
    for (const NumberCase& n : numbers)
        for (const Damage& d : damages) {
            SCOPED_TRACE(testing::Message() << n.name << ", " << d.name);
            Current()->areaState &= ~(kAreaStateKeyNoValid | kAreaStateKeyCountValid);
            const int32_t lastRecNo = Current()->lastRecNo;
            DamageNext(n.code, d);
            const int32_t got = n.ask(area_);
            ExpectRaised(d);
            // A failed count leaves the caller's value; a key position gives 0, no position.
            EXPECT_EQ(got, n.code == REQ_REC_COUNT ? -7 : 0);
            EXPECT_EQ(Current()->lastRecNo, lastRecNo);
            const size_t before = RequestCount();
            EXPECT_EQ(n.ask(area_), n.answer);
            EXPECT_EQ(RequestCount(), before + 1);
            EXPECT_TRUE(errors_.empty());
        }
}

// Two appends in a shared area, the second answer damaged: the area stays on the first
// new record, whose value reaches the server, and no change lands on another record.
TEST_F(DamagedAnswerTest, ADamagedAppendAnswerKeepsTheFirstNewRecord)
{
    Open();
    const Damage damages[] = {
        kCut, {"appended, without its record number", Damage::Bare, ResponseFlags::Done | ResponseFlags::Yes}};
    int32_t age = 60;
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        ASSERT_EQ(area_->table->append(area_, false), 0);
        const int32_t first = RecNo();
        PutAge(++age);
        DamageNext(REQ_APPEND, d);
        EXPECT_NE(area_->table->append(area_, false), 0);
        ExpectRaised(d);
        EXPECT_EQ(RecNo(), first);
        EXPECT_EQ(Age(), age);
        script_ = nullptr;
        ASSERT_EQ(area_->table->flush(area_), 0);
        EXPECT_EQ(AgeOf(first), age);
        EXPECT_EQ(AgeOf(4), 24);
        EXPECT_TRUE(errors_.empty());
    }
}

// In an exclusive area a new record travels with the update; a damaged update answer
// leaves the area on that record, and the next change updates it.
TEST_F(DamagedAnswerTest, ADamagedUpdateAnswerKeepsTheNewRecordsNumber)
{
    Open(false);
    const Damage damages[] = {
        kCut, {"record number promised, not there", Damage::Bare, ResponseFlags::Done | ResponseFlags::RecNo}};
    int32_t age = 70;
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        int32_t count = 0;
        ASSERT_EQ(area_->table->reccount(area_, &count), 0);
        ASSERT_EQ(area_->table->append(area_, false), 0);
        ASSERT_EQ(RecNo(), count + 1);
        PutAge(++age);
        DamageNext(REQ_UPDATE_RECORD, d);
        EXPECT_NE(area_->table->flush(area_), 0);
        ExpectRaised(d);
        EXPECT_EQ(RecNo(), count + 1);
        PutAge(++age);
        script_ = nullptr;
        ASSERT_EQ(area_->table->flush(area_), 0);
        EXPECT_EQ(AgeOf(count + 1), age);
        EXPECT_EQ(AgeOf(count), count == 5 ? 25 : age - 2);
        int32_t after = 0;
        ASSERT_EQ(area_->table->reccount(area_, &after), 0);
        EXPECT_EQ(after, count + 1);
        EXPECT_TRUE(errors_.empty());
    }
}

// The server refuses the change of a record (an error answer): the change is dropped and
// the area shows the record as the server holds it, read again; the next flush sends
// nothing. A shared append carrying the first new record's value appends nothing.
TEST_F(DamagedAnswerTest, AnAppendTheServerRefusesDropsTheChangeItCarried)
{
    Open();
    ASSERT_EQ(area_->table->append(area_, false), 0);
    const int32_t first = RecNo();
    PutAge(61);
    DamageNext(REQ_APPEND, kError);
    EXPECT_NE(area_->table->append(area_, false), 0);
    ExpectRaised(kError);
    EXPECT_EQ(RecNo(), first);
    EXPECT_EQ(Age(), 0);
    const size_t before = RequestCount();
    ASSERT_EQ(area_->table->flush(area_), 0);
    EXPECT_EQ(RequestCount(), before);
    int32_t count = 0;
    ASSERT_EQ(area_->table->reccount(area_, &count), 0);
    EXPECT_EQ(count, first);
    EXPECT_EQ(AgeOf(first), 0);
    EXPECT_TRUE(errors_.empty());
}

// In an exclusive area a new record sent with an update that the server refuses never comes
// to be: the area stands at the end of the data.
TEST_F(DamagedAnswerTest, ARefusedUpdateOfANewRecordLeavesNone)
{
    Open(false);
    int32_t count = 0;
    ASSERT_EQ(area_->table->reccount(area_, &count), 0);
    ASSERT_EQ(area_->table->append(area_, false), 0);
    PutAge(71);
    DamageNext(REQ_UPDATE_RECORD, kError);
    EXPECT_NE(area_->table->flush(area_), 0);
    ExpectRaised(kError);
    EXPECT_TRUE(area_->eof);
    EXPECT_EQ(RecNo(), count + 1);
    int32_t after = 0;
    ASSERT_EQ(area_->table->reccount(area_, &after), 0);
    EXPECT_EQ(after, count);
    EXPECT_EQ(AgeOf(4), 24);
    EXPECT_TRUE(errors_.empty());
}

// A file lock whose grant lacks the record count: no lock and no count are taken.
TEST_F(DamagedAnswerTest, ADamagedFileLockAnswerTakesNoCount)
{
    Open();
    const Damage damages[] = {
        kCut, kError, {"granted without the count", Damage::Bare, ResponseFlags::Done | ResponseFlags::Granted}};
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        DamageNext(REQ_LOCK, d);
        rt::db::LockInfo info{nullptr, rt::db::kLockFile, false};
        EXPECT_NE(area_->table->lock(area_, &info), 0);
        ExpectRaised(d);
        EXPECT_FALSE(info.result);
        EXPECT_FALSE(Current()->areaFlags & kAreaFlagFileLocked);
        script_ = nullptr;
        int32_t count = 0;
        ASSERT_EQ(area_->table->reccount(area_, &count), 0);
        EXPECT_EQ(count, 5);
        ASSERT_EQ(area_->table->unlock(area_, {}), 0);
    }
}

// An unlock answer that promises the current record and lacks it: the area stays on its
// record, and the next change is sent for it.
TEST_F(DamagedAnswerTest, ADamagedUnlockAnswerKeepsTheRecord)
{
    Open();
    const Damage damages[] = {
        kError, {"record number promised, not there", Damage::Bare, ResponseFlags::Done | ResponseFlags::RecNo}};
    int32_t age = 80;
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        DamageNext(REQ_UNLOCK, d);
        EXPECT_NE(area_->table->unlock(area_, {}), 0);
        ExpectRaised(d);
        ExpectOnBoAndItsChangeThere(++age);
    }
}

struct QueryCase {
    const char* name;
    uint16_t code;
    std::function<Item(Area*)> ask;  // the answer's value as the application gets it
};

// The current record's key value and another record's deleted mark: a damaged answer gives
// no value at all, neither an empty key nor a mark read from an error frame.
TEST_F(DamagedAnswerTest, ADamagedQueryAnswerGivesNoValue)
{
    Open();
    const QueryCase queries[] = {
        {"key value", REQ_ORDER_KEY_VALUE, [](Area*) { return rt::callByName("ORDKEYVAL"); }},
        {"deleted mark of another record", REQ_REC_STATUS,
         [](Area* a) {
             Item record = Item::longNum(2);
             Item v;
             a->table->recInfo(a, &record, rt::db::kRecDeleted, &v);
             return v;
         }},
    };
    for (const QueryCase& q : queries)
        for (const Damage& d : {kCut, kError}) {
            if (q.code == REQ_REC_STATUS && d.kind == Damage::Cut)
                continue;  // the mark stands in the header
            SCOPED_TRACE(testing::Message() << q.name << ", " << d.name);
            DamageNext(q.code, d);
            EXPECT_TRUE(q.ask(area_).isNil());
            ExpectRaised(d);
            script_ = nullptr;
            EXPECT_FALSE(q.ask(area_).isNil());
            EXPECT_TRUE(errors_.empty());
        }
}

struct Operation {
    const char* name;
    std::function<rt::db::Result(Area*)> run;
};

// The connection ends inside a skip under a handler that goes on: the area whose method
// ran stays open in the runtime, stands at the end of the data, and every later operation
// on it fails with NET 1302 and sends nothing, so that a loop up to EOF() ends; its close
// sends nothing either.
TEST_F(DamagedAnswerTest, AfterALostConnectionTheRunningAreaFailsEveryOperation)
{
    Open();
    script_ = [](const kelsrv::Request& rq) -> std::optional<Bytes> {
        if (rq.header.requestCode == REQ_SKIP)
            return AnswerFrame(ResponseFlags::ConnectionEnded);
        return std::nullopt;
    };
    EXPECT_NE(area_->table->skip(area_, 1), 0);
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0].subCode, 1301);
    errors_.clear();
    ASSERT_EQ(Session().connected, 0);
    ASSERT_EQ(rt::db::currentArea(), area_);
    EXPECT_TRUE(rt::callByName("EOF").asLogical());
    EXPECT_TRUE(rt::callByName("BOF").asLogical());
    const size_t sent = RequestCount();
    const Operation operations[] = {
        {"skip", [](Area* a) { return a->table->skip(a, 1); }},
        {"go top", [](Area* a) { return a->table->goTop(a); }},
        {"go to", [](Area* a) { return a->table->go(a, 2); }},
        {"put value",
         [](Area* a) {
             Item v = Item::integer(5);
             return a->table->putValue(a, 2, &v);
         }},
        {"get value",
         [](Area* a) {
             Item v;
             return a->table->getValue(a, 1, &v);
         }},
        {"flush", [](Area* a) { return a->table->flush(a); }},
        {"append", [](Area* a) { return a->table->append(a, false); }},
        {"delete", [](Area* a) { return a->table->deleterec(a); }},
        {"record count",
         [](Area* a) {
             int32_t n = 0;
             return a->table->reccount(a, &n);
         }},
        {"lock",
         [](Area* a) {
             rt::db::LockInfo info{nullptr, rt::db::kLockFile, false};
             return a->table->lock(a, &info);
         }},
    };
    for (const Operation& op : operations) {
        SCOPED_TRACE(op.name);
        EXPECT_NE(op.run(area_), 0);
        ASSERT_EQ(errors_.size(), 1u);
        EXPECT_EQ(errors_[0].subsystem, "NET");
        EXPECT_EQ(errors_[0].subCode, 1302);
        EXPECT_EQ(errors_[0].description, "Not connected to Kelvaran ");
        errors_.clear();
        EXPECT_TRUE(rt::callByName("EOF").asLogical());
    }
    EXPECT_EQ(RequestCount(), sent);
    rt::callByName("DBCLOSEAREA");
    EXPECT_EQ(rt::db::currentArea(), nullptr);
    EXPECT_TRUE(errors_.empty());
    EXPECT_EQ(RequestCount(), sent);
}

}  // namespace
}  // namespace clienttest
