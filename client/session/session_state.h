// The process-wide client state: one record in static storage that holds the
// connection, the communication buffers, the scrambling state, the timers and
// locks, the settings and the table of client work areas.
#pragma once

#include "client/cache/cache_params.h"
#include "client/codepage/code_page_state.h"
#include "client/session/runtime_block.h"
#include "platform/win32/handle.h"
#include "platform/win32/sockets.h"
#include "platform/win32/sync.h"
#include "wire/errors.h"
#include "wire/frame.h"
#include "wire/hello.h"
#include "wire/scramble.h"

#include <array>
#include <cstdint>

namespace kel {

struct ClientArea;  // the work-area record of both client drivers
struct Exchanged;   // what became of a request, with its answer (exchange/exchanged.h)

inline constexpr int kAreaTableSize = 1024;
inline constexpr size_t kNameMax = 30;              // user name, data source, table and owner names
inline constexpr size_t kLoginErrorTextSize = 251;  // server text of a refused hello or log-in and its NUL

// The socket and the state of the Windows Sockets library.
struct TransportState {
    w32::SOCKET serverSocket = w32::INVALID_SOCKET;
    uint16_t networkStarted = 0;  // started by NetInit, not yet released by NetCleanup
    uint16_t netInitDone = 0;     // NetInit has run; never cleared
    uint32_t lastSendTick = 0;    // keep-alive tick after the last complete frame send
};

// The receive and send buffers (always of equal size).
struct CommBuffers {
    RuntimeBlock<uint8_t> recvBuf;
    RuntimeBlock<uint8_t> sendBuf;
    uint16_t commCapacity = 0;
};

// What the hello answer tells besides the version and the seed; kept, never acted on.
struct ServerInfo {
    uint8_t info18 = 0, info19 = 0;
    uint16_t info24 = 0;
    uint8_t info26 = 0, info27 = 0;
    int32_t info28 = 0;
    uint16_t info30 = 0;
    bool flag0040 = false;
};

// Storage parameters carried unchanged by the create and order-creation requests.
struct StorageParams {
    std::array<char, 32> name{};
    int16_t n32 = -1, n34 = -1;
    int32_t n36 = -1, n40 = -1;
    int16_t n44 = -1, n46 = -1, n48 = -1;
};

using TimerCallback = int (*)(uint32_t tick);

struct TimerEntry {
    TimerCallback callback = nullptr;
    uint32_t periodMs = 0;
    uint32_t lastRun = 0;
    uint32_t flags = 0;
};

inline constexpr int kTimerSlots = 10;

// The timer thread, its table and the keep-alive state.
struct TimerState {
    std::array<TimerEntry, kTimerSlots> table{};
    uint32_t timerCount = 0;
    uint32_t timerPeriod = 10;
    uint32_t tickCache = 0;
    uint32_t timerNow = 0;
    uint32_t timerRunning = 0;
    uint16_t threadCreated = 0;
    uint16_t stopFlag = 0;
    uint32_t keepAliveTickValue = 0;
    uint16_t keepAliveFailed = 0;
    uint16_t connectionLossPending = 0;  // a failed keep-alive handed to the application's thread
    w32::HANDLE thread = nullptr;
    w32::HANDLE timerTableMutex = nullptr;
    w32::HANDLE socketMutex = nullptr;
    w32::HANDLE tickMutex = nullptr;
    w32::HANDLE hookMutex = nullptr;
    w32::HANDLE spareMutex = nullptr;
};

// The recursive lock around every entry into the client.
struct ClientLockState {
    w32::CRITICAL_SECTION mainSection{};
    w32::CRITICAL_SECTION guardSection{};
    uint32_t lockOwner = 0;
    uint32_t lockDepth = 0;
};

// The move a positioning method left in sendBuf for goCold to send: its request
// code (0 none), the length of its payload and where the method takes the move's answer
// (none: it reads the area's record cache).
struct PendingMove {
    uint16_t code = 0;
    uint16_t payloadLength = 0;
    Exchanged* answer = nullptr;
};

// Every block the record holds has an owner in it: assigning a fresh record frees them all.
struct SessionState {
    // Connection.
    uint16_t connected = 0;
    uint16_t netReady = 0;
    uint16_t firstLogin = 1;
    uint16_t clientId = kNoClient;
    std::array<char, kNameMax + 1> userName{};
    std::array<char, kNameMax + 1> dataSource{};
    uint16_t serverPlatform = 0;
    std::array<uint16_t, 4> serverVersion{};
    ServerInfo serverInfo;
    uint32_t sessionId = 0;
    uint16_t dbKind = 0;
    uint16_t maxColumns = 0;
    std::array<char, 32> dbUser{};
    std::array<char, 81> loginText1{};
    std::array<char, 81> loginText2{};
    uint32_t serverErrorNumber = 0;
    RuntimeBlock<char> loginErrorText;  // kLoginErrorTextSize bytes
    std::array<uint8_t, kAddressBlockSize> addressBlock{};

    // Server's view of the runtime's settings.
    uint16_t serverDeletedMode = 0;

    PendingMove pendingMove;

    // Work areas by runtime area number minus one.
    std::array<ClientArea*, kAreaTableSize> areaTable{};
    std::array<char, 8> defaultTableExt{};
    StorageParams storageParams;
    uint16_t exitFlag = 1;

    // Work-area set-up: read-ahead defaults, order limit and average key length.
    CacheParams cacheDefaults = kCacheDefaults;
    uint16_t idxLimit = 20;
    uint16_t avgIdx = 30;
    // The path qualifiers of table requests are left empty while these are set.
    uint16_t dropFirstQualifier = 1;
    uint16_t dropSecondQualifier = 1;

    TransportState transport;
    CommBuffers comm;
    ScrambleState scramble;
    ServerErrorText serverError;
    TimerState timer;
    ClientLockState clientLock;
    CodePageState codePages;
};

// The one record of the process, defined here so that every part of the client can reach
// it without linking the session's part. Never destroyed: the timer thread may still read
// it while the process ends.
inline SessionState& Session()
{
    static SessionState* state = new SessionState();
    return *state;
}

}  // namespace kel
