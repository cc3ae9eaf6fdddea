/*
 * Each CreateThread starts a detached pthread at ThreadMain with a heap StartBlock. ThreadMain
 * sets the thread's id and runs proc. Completion is published through a ThreadState shared by the
 * thread and the handle's ThreadObject, so either can outlive the other. Ids come from a
 * process-wide counter; a thread not started here gets one on its first GetCurrentThreadId.
 */
#include "platform/win32/threads.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/win32/object.h"

namespace w32 {

namespace {

std::atomic<DWORD> nextThreadId{1};
std::atomic<bool> creationFails{false};
thread_local DWORD currentThreadId = 0;

DWORD NewThreadId()
{
    DWORD id = nextThreadId.fetch_add(1);
    // When the counter wraps to 0, the next value is taken, so 0 stays free to mean "no id yet".
    return id != 0 ? id : nextThreadId.fetch_add(1);
}

struct ThreadState {
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
};

struct ThreadObject : Object {
    std::shared_ptr<ThreadState> state;
    DWORD wait(DWORD milliseconds) override
    {
        std::unique_lock lock(state->m);
        return WaitUntilReady(lock, state->cv, milliseconds, [&] { return state->finished; }) ? WAIT_OBJECT_0
                                                                                              : WAIT_TIMEOUT;
    }
};

struct StartBlock {
    ThreadProc proc;
    void* param;
    DWORD id;
    std::shared_ptr<ThreadState> state;
};

void* ThreadMain(void* arg)
{
    // Takes ownership of the block that CreateThread allocated.
    std::unique_ptr<StartBlock> start(static_cast<StartBlock*>(arg));
    currentThreadId = start->id;
    // proc's return value is discarded.
    start->proc(start->param);
    // finished is set under the state's mutex, so a waiter testing it cannot miss the
    // notification.
    std::lock_guard lock(start->state->m);
    start->state->finished = true;
    start->state->cv.notify_all();
    return nullptr;
}

}  // namespace

HANDLE CreateThread(ThreadProc proc, void* param, DWORD* threadId)
{
    if (proc == nullptr || creationFails)
        return nullptr;
    auto state = std::make_shared<ThreadState>();
    // The id is fixed before the thread starts, so *threadId and the thread's own id agree.
    auto* start = new StartBlock{proc, param, NewThreadId(), state};
    DWORD id = start->id;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, ThreadMain, start) != 0) {
        // The thread never ran, so the block is still owned here.
        delete start;
        return nullptr;
    }
    // Never joined; waiting goes through the handle's ThreadState.
    pthread_detach(thread);
    if (threadId != nullptr)
        *threadId = id;
    auto* object = new ThreadObject;
    object->state = std::move(state);
    return object;
}

DWORD GetCurrentThreadId()
{
    if (currentThreadId == 0)
        currentThreadId = NewThreadId();
    return currentThreadId;
}

void Sleep(DWORD milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

void SetThreadCreationFails(bool fails) { creationFails = fails; }

}  // namespace w32
