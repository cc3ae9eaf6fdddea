// Fuzz targets of the work-area decoders, one per build (KEL_AREA_FUZZ): 1 any bytes
// as an open answer, 2 as the cache's current record, 3 as an answer whose first
// block changes the current record, 4 as a positioning answer taken by the cache,
// followed by skips served from it, 5 as a skip answer followed by a flush of changes,
// 6 as a seek answer followed by skips, 7 as the server's answers over a loopback
// connection to the flushes of an appended record (see FlushAnswers), 8 as a lock answer
// taken for a lock of any method, and as a lock-list and a lock-owner answer. The first
// input byte is spare for the target;
// answers are taken as they travel (big-endian length), the bytes past them poisoned. Nothing may crash or read
// outside its buffers; every value the decoders accept must be readable.
#include "client/area/arena.h"
#include "client/cache/record_cache.h"
#include "client/drivers/client_area.h"
#include "client/drivers/ruzivare.h"
#include "client/exchange/exec_cmd.h"
#include "client/locks/lock_frames.h"
#include "client/locks/locks.h"
#include "client/records/record_codec.h"
#include "client/session/session_state.h"
#include "client/tables/open_answer.h"
#include "client/tables/table_frames.h"
#include "client/tables/transfer_list.h"
#include "client/timer/client_lock.h"
#include "client/transport/comm_buffers.h"
#include "platform/runtime/db/areas.h"
#include "platform/runtime/error.h"
#include "platform/runtime/item.h"
#include "platform/runtime/stdfuncs.h"
#include "platform/runtime/symbols.h"
#include "tests/client/fuzz/fuzz_area.h"
#include "tests/client/fuzz/fuzz_script.h"
#include "tests/client/fuzz/placed_answer.h"
#include "tests/client/fuzz/scripted_connection.h"
#include "wire/byte_order.h"
#include "wire/codes.h"
#include "wire/frame.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

using rt::db::Area;

struct FieldSpec {
    const char* name;
    uint16_t type;
    uint16_t len;
    uint16_t dec;
};

constexpr FieldSpec kFields[] = {{"NAME", rt::db::kFieldString, 10, 0}, {"N", rt::db::kFieldNumeric, 9, 0},
                                 {"F", rt::db::kFieldNumeric, 12, 2},   {"L", rt::db::kFieldLogical, 1, 0},
                                 {"D", rt::db::kFieldDate, 8, 0},       {"M", rt::db::kFieldMemo, 10, 0},
                                 {"LONG", rt::db::kFieldString, 300, 0}};

uint16_t DriverId(const char* name = "KELNTX") { return rt::db::findDriver(name)->id; }

void Init()
{
    static bool done = [] {
        kel::ClientLockInit();
        if (kel::AllocCommBuffers() != 0)
            std::abort();
        rt::registerRuntimeModules();
        rt::registerModule(kel::RuzivareModule());
        if (rt::db::registerDriver("KELNTX") != rt::db::kSuccess ||
            rt::db::registerDriver("KELCDX") != rt::db::kSuccess)
            std::abort();
        std::copy_n(".DBF", 5, kel::Session().defaultTableExt.begin());
        rt::setErrorHandler([](rt::ErrorObject&) { return rt::kAnswerBreak; });
        return true;
    }();
    (void)done;
}

// One area with a column of every type, set up once.
kel::ClientArea* TestArea()
{
    static kel::ClientArea* area = [] {
        kel::ClientArea* c = NewFuzzArea(DriverId(), kFields);
        kel::BuildTransferList(c);
        return c;
    }();
    return area;
}

// Every column's value, read as the application reads it.
void ReadColumns(kel::ClientArea* c)
{
    for (uint16_t i = 1; i <= c->columnCount; ++i) {
        rt::Item v;
        Area* a = &c->area;
        if (c->columns[i - 1].type != kel::kColMemo)
            a->table->getValue(a, i, &v);
        uint32_t length = 0;
        a->table->getVarLen(a, i, &length);
    }
}

void ResetCache(kel::ClientArea* c)
{
    kel::CacheReset(c, false);
    std::memset(c->lastAnswerHeader, 0, sizeof c->lastAnswerHeader);
    c->lastMoveCode = 0;
}

[[maybe_unused]] void OpenAnswer(const uint8_t* data, size_t size)
{
    auto& comm = kel::Session().comm;
    kel::OpenAnswer answer;
    {
        // Only the parse reads the frame; the open may grow the buffers, copying them whole.
        const PlacedAnswer answerBytes(data, size);
        if (!kel::ParseOpenAnswer(kel::FrameView({comm.recvBuf.get(), comm.commCapacity}, kel::LengthOrder::Host),
                                  answer))
            return;
    }
    Area* a = rt::db::areaNew(DriverId(), 2);
    rt::db::areaPlace(a);
    kel::ClientArea* c = kel::AsClient(a);
    c->cacheParams = kel::CacheParamsLoad();
    kel::CacheClamp(c, std::clamp<uint16_t>(answer.granted, 1, 5));
    c->areaState |= kel::kAreaStateOpen;
    rt::db::OpenInfo info{2, "FUZZ", "FUZZ", true, false, nullptr, 0};
    kel::OpenWithAnswer(a, &info, answer, 0);
    rt::db::closeArea(2);
}

[[maybe_unused]] void CurrentRecord(uint8_t select, const uint8_t* data, size_t size)
{
    kel::ClientArea* c = TestArea();
    ResetCache(c);
    std::memset(c->cacheSlots[0], 0, c->recordSlotSize);
    std::memcpy(c->cacheSlots[0], data, std::min<size_t>(size, c->recordSlotSize));
    c->cacheCount = 1;
    c->currentRecord = c->cacheSlots[0];
    c->lastMoveCode = select & 1 ? kel::REQ_SEEK : kel::REQ_SKIP;
    kel::DecodeRecord(c);
    ReadColumns(c);
}

[[maybe_unused]] void Changes(const uint8_t* data, size_t size)
{
    kel::ClientArea* c = TestArea();
    const PlacedAnswer answerBytes(data, size);
    kel::DecodeChanges(c);
    ReadColumns(c);
}

[[maybe_unused]] void Store(uint8_t select, const uint8_t* data, size_t size)
{
    kel::ClientArea* c = TestArea();
    ResetCache(c);
    uint8_t* frame = kel::Session().comm.sendBuf.get();
    const int32_t sent = select & 1 ? -1 : 1;
    kel::PutU32(frame + kel::kSkipCountOffset, uint32_t(sent));
    c->cacheDirection = select & 2 ? -1 : 1;
    const PlacedAnswer answerBytes(data, size);
    if (kel::CacheStore(c, kel::ReceivedAnswer()) != 0)
        return;
    kel::DecodeRecord(c);
    ReadColumns(c);
    for (int i = 0; i < 8; ++i) {
        kel::PutU32(frame + kel::kSkipCountOffset, uint32_t((select >> (2 + i % 6)) & 1 ? -1 : 1));
        if (kel::CachePreCheck(c, kel::REQ_SKIP)) {
            kel::DecodeRecord(c);
            ReadColumns(c);
        }
    }
}

// The record's columns changed and flushed: the change part is built, the exchange
// finds no connection and the changes stay.
void PutAndFlush(kel::ClientArea* c, uint8_t select)
{
    Area* a = &c->area;
    const rt::Item values[] = {rt::Item::text("changed"), rt::Item::number(select * 1.5, 6, 1),
                               rt::Item::integer(select), rt::Item::logical(select & 1),
                               rt::Item::dateText("20240305")};
    for (uint16_t i = 1; i <= c->columnCount; ++i)
        for (const rt::Item& v : values) {
            rt::Item copy = v;
            a->table->putValue(a, i, &copy);
        }
    kel::Session().pendingMove = {kel::REQ_SKIP, 6};
    a->table->goCold(a);
    a->table->deleterec(a);
    a->table->goCold(a);
}

[[maybe_unused]] void SkipAnswer(uint8_t select, const uint8_t* data, size_t size)
{
    kel::ClientArea* c = TestArea();
    ResetCache(c);
    uint8_t* frame = kel::Session().comm.sendBuf.get();
    kel::PutU32(frame + kel::kSkipCountOffset, uint32_t(int32_t(int8_t(select))));
    c->cacheDirection = int8_t(select) < 0 ? -1 : 1;
    std::optional<PlacedAnswer> answerBytes(std::in_place, data, size);
    if (kel::CacheStore(c, kel::ReceivedAnswer()) != 0)
        return;
    c->lastMoveCode = kel::REQ_SKIP;
    kel::DecodeRecord(c);
    ReadColumns(c);
    answerBytes.reset();  // the flush may grow the buffers, copying them whole
    PutAndFlush(c, select);
    ReadColumns(c);
}

[[maybe_unused]] void SeekAnswer(uint8_t select, const uint8_t* data, size_t size)
{
    kel::ClientArea* c = TestArea();
    ResetCache(c);
    uint8_t* frame = kel::Session().comm.sendBuf.get();
    kel::PutU32(frame + kel::kSkipCountOffset, 1);
    const PlacedAnswer answerBytes(data, size);
    if (kel::CacheStore(c, kel::ReceivedAnswer()) != 0)
        return;
    c->lastMoveCode = kel::REQ_SEEK;
    kel::DecodeRecord(c);
    ReadColumns(c);
    for (int i = 0; i < 6; ++i) {
        kel::PutU32(frame + kel::kSkipCountOffset, uint32_t((select >> i) & 1 ? -1 : 1));
        if (kel::CachePreCheck(c, kel::REQ_SKIP)) {
            kel::DecodeRecord(c);
            ReadColumns(c);
        }
    }
}

[[maybe_unused]] void LockAnswers(uint8_t select, const uint8_t* data, size_t size)
{
    kel::ClientArea* c = TestArea();
    ResetCache(c);
    const PlacedAnswer answerBytes(data, size);
    auto& comm = kel::Session().comm;
    const auto frame = kel::FrameView({comm.recvBuf.get(), comm.commCapacity}, kel::LengthOrder::Host);
    const std::vector<int32_t> list = kel::ParseLockList(frame);
    if (kel::kHeaderSize + 4 * list.size() > std::max(frame.size(), kel::kHeaderSize))
        std::abort();
    const kel::LockOwner owner = kel::ParseLockOwner(frame);
    if (owner.date.size() > 8 || (!owner.text.empty() && 29 + owner.text.size() > frame.size()))
        std::abort();
    c->recNo = 3;
    c->atPhantom = select & 4 ? 1 : 0;
    c->areaFlags = kel::kAreaFlagClient | kel::kAreaFlagShared | (select & 8 ? kel::kAreaFlagFileLocked : 0);
    const uint16_t method = uint16_t(1 + select % 3);
    bool granted = false;
    kel::Exchanged answer;
    answer.answer.assign(frame.begin(), frame.end());
    kel::TakeLockAnswer(c, answer, method, select & 16 ? c->recNo : 5, granted);
    if (granted && method == rt::db::kLockFile && !(c->areaFlags & kel::kAreaFlagFileLocked))
        std::abort();
    ReadColumns(c);
}

#if KEL_AREA_FUZZ == 7  // the only target that links the loopback peer
// Input (after the spare byte): frames, each a big-endian u16 size and that many bytes, whose
// length word is set to its size; each answers the next request, and when they end the
// server closes its side. `select` bit 0: a shared area, whose append the server makes;
// else an exclusive one, which appends on the client after asking for the record count.
// The new record's columns, its memo among them, are changed and flushed with a skip (the
// update, the memo write, the move), deleted and flushed, then unlocked.
void FlushAnswers(uint8_t select, const uint8_t* data, size_t size)
{
    static peer::Listener listener;
    static bool netReady = (kel::NetInit(), true);
    (void)netReady;
    const std::vector<peer::Bytes> frames = ReadScript(data, size);
    kel::ClientArea* c = NewFuzzArea(DriverId(), kFields);
    kel::BuildTransferList(c);
    Area* a = &c->area;
    c->areaState |= kel::kAreaStateOpen;
    c->areaFlags |= select & 1 ? kel::kAreaFlagShared : 0;
    c->recNo = 3;
    c->lastRecNo = 10;

    {
        const ScriptedConnection connection(listener, frames, c);
        a->table->append(a, false);
        ReadColumns(c);
        PutAndFlush(c, select);
        ReadColumns(c);
        a->table->unlock(a, rt::db::UnlockRecord{});
    }
    rt::db::closeArea(1);
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    Init();
    const uint8_t select = data[0];
    ++data;
    --size;
#if KEL_AREA_FUZZ == 1
    (void)select;
    OpenAnswer(data, size);
#elif KEL_AREA_FUZZ == 2
    CurrentRecord(select, data, size);
#elif KEL_AREA_FUZZ == 3
    (void)select;
    Changes(data, size);
#elif KEL_AREA_FUZZ == 4
    Store(select, data, size);
#elif KEL_AREA_FUZZ == 5
    SkipAnswer(select, data, size);
#elif KEL_AREA_FUZZ == 6
    SeekAnswer(select, data, size);
#elif KEL_AREA_FUZZ == 7
    FlushAnswers(select, data, size);
#else
    LockAnswers(select, data, size);
#endif
    return 0;
}
