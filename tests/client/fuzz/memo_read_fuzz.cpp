// Fuzz target: any bytes as the server's side of a memo read - the answer to REQ_READ_MEMO
// and the piece frames after it - taken by the application's read of a memo column
// (getValue, ReadMemo) over a real loopback connection, plain or scrambled. No input may
// crash, hang or read outside a frame; a read that succeeds holds exactly the announced
// length, NUL-terminated, and a failed one raises exactly one error and keeps no text.
//
// Input: byte 0: bit 0 scrambles the session. Then frames, each: size (u16, big-endian),
// then size bytes, the frame in clear, whose length word is set to its size. The first
// frame answers the request, each further one a continuation request; when the input
// ends the server closes its side.
#include "client/area/arena.h"
#include "client/drivers/client_area.h"
#include "client/drivers/ruzivare.h"
#include "client/records/column_values.h"
#include "client/session/session_state.h"
#include "client/tables/transfer_list.h"
#include "client/timer/client_lock.h"
#include "client/transport/comm_buffers.h"
#include "client/transport/net.h"
#include "platform/runtime/db/areas.h"
#include "platform/runtime/error.h"
#include "platform/runtime/stdfuncs.h"
#include "platform/runtime/symbols.h"
#include "tests/client/fuzz/fuzz_script.h"
#include "tests/support/peer.h"
#include "wire/byte_order.h"
#include "wire/frame.h"
#include "wire/scramble.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

constexpr uint16_t kMemoField = 2;  // NOTES, from 1
constexpr uint32_t kSeed = 0x5EED;

int raised = 0;

void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "memo read fuzz: %s\n", what);
        std::abort();
    }
}

struct Fixture {
    peer::Listener listener;
    kel::ClientArea* area = nullptr;
};

Fixture& Setup()
{
    static Fixture* f = [] {
        kel::ClientLockInit();
        kel::NetInit();
        Check(kel::AllocCommBuffers() == 0, "no buffers");
        rt::registerRuntimeModules();
        rt::registerModule(kel::RuzivareModule());
        Check(rt::db::registerDriver("KELNTX") == rt::db::kSuccess, "no driver");
        rt::setErrorHandler([](rt::ErrorObject&) {
            ++raised;
            return rt::kAnswerBreak;
        });
        auto* fx = new Fixture;
        rt::db::Area* a = rt::db::areaNew(rt::db::findDriver("KELNTX")->id, 1);
        rt::db::areaPlace(a);
        a->table->setFieldExtent(a, 2);
        rt::db::FieldInfo id{"ID", rt::db::kFieldNumeric, 0, 9, 0, 0};
        rt::db::FieldInfo notes{"NOTES", rt::db::kFieldMemo, 0, 10, 0, 0};
        a->table->addField(a, &id);
        a->table->addField(a, &notes);
        fx->area = kel::AsClient(a);
        fx->area->cacheParams = kel::CacheParamsLoad();
        Check(kel::WapCreate(fx->area, 0, 0) == 0, "no arena");
        kel::BuildTransferList(fx->area);
        ++fx->area->methodDepth;  // a lost connection leaves it open
        return fx;
    }();
    return *f;
}

// Waits for the client's next continuation request, passing over its acknowledgements;
// false when the client closed.
bool NextRequest(int fd)
{
    for (;;) {
        const auto request = peer::ReadExactly(fd, 4);
        if (!request)
            return false;
        if (!std::equal(request->begin(), request->end(), kel::AckFrame.begin()))
            return true;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    Fixture& fx = Setup();
    auto& st = kel::Session();
    const bool scrambled = data[0] & 1;
    std::vector<peer::Bytes> frames = ReadScript(data + 1, size - 1);
    if (scrambled) {
        st.scramble.sessionSeed = kSeed;
        Check(kel::InitSessionScramble(st.scramble) == 0, "no table");
        for (peer::Bytes& f : frames)
            kel::ApplySessionScramble(st.scramble, f.data(), f.size());
    } else {
        st.scramble.sessionSeed = 0;
    }
    Check(kel::NetConnect(1, "127.0.0.1", fx.listener.port()) == 0, "no connection");
    const int fd = fx.listener.Accept();
    Check(fd >= 0, "not accepted");
    // Each frame after the answer goes once the client asked for it, as the server does:
    // a frame that arrived early would be taken as part of the one before.
    std::thread server([&] {
        for (size_t i = 0; i < frames.size(); ++i) {
            if (i == 0 ? !peer::ReadFrame(fd) : !NextRequest(fd))
                return;
            peer::Write(fd, frames[i]);
            if (frames[i].size() < 2)
                break;  // a frame cut short: the client would wait for the rest
        }
        peer::ShutdownWrite(fd);
    });
    st.connected = 1;
    st.areaTable[0] = fx.area;
    kel::ColumnSlot& col = fx.area->columns[kMemoField - 1];
    kel::FreeMemoText(col);
    fx.area->recNo = 1;

    raised = 0;
    rt::Item v;
    rt::db::Area* a = &fx.area->area;
    const rt::db::Result r = a->table->getValue(a, kMemoField, &v);
    if (r == rt::db::kSuccess) {
        Check(raised == 0, "success with an error");
        Check(v.asText().size() == col.value.memoLength, "text and length differ");
        Check(col.value.memoLength == 0 || col.ref[col.value.memoLength] == 0, "text not terminated");
    } else {
        Check(raised == 1, "failure without exactly one error");
        Check(!(col.flags & kel::ColumnFlags::OwnsMemo) && !col.ref, "failed read keeps a text");
    }
    kel::FreeMemoText(col);
    kel::NetClose();
    server.join();
    kel::FreeScramble(st.scramble);
    st.connected = 0;
    peer::Close(fd);
    return 0;
}
