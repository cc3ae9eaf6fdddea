/*
 * Provides the VMM synchronisation services on top of standard threads. Mutexes and semaphores
 * live in per-kind handle tables, which map a number to a heap object that has its own std::mutex
 * and condition variable. The interrupt flag is one process-wide std::mutex with an atomic owner
 * id and a depth count, so the owning thread can take it again. BlockOnID parks waiters on a list
 * guarded by that lock and gives the lock up while it waits; SignalID marks the matching waiters
 * under the lock. Misuse ends in SystemFault.
 */
#include "platform/vmm/sync.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace vmm {

void SystemFault(const char* what)
{
    std::fprintf(stderr, "vmm fault: %s\n", what);
    // abort ends the process without unwinding, so no destructor or lock release runs after a
    // fault.
    std::abort();
}

namespace {

struct VmmMutex {
    std::mutex lock;
    std::condition_variable cv;
    bool held = false;
    std::thread::id owner;
};

struct Semaphore {
    std::mutex lock;
    std::condition_variable cv;
    uint32_t tokens = 0;
};

// Handles name objects in these tables; the objects stay put while a handle is live.
template <class T>
struct HandleTable {
    std::mutex lock;
    std::map<uint32_t, std::unique_ptr<T>> objects;
    uint32_t next = 1;

    uint32_t Add()
    {
        std::lock_guard g(lock);
        uint32_t h = next++;
        objects.emplace(h, std::make_unique<T>());
        return h;
    }
    T& Get(uint32_t h, const char* what)
    {
        std::lock_guard g(lock);
        auto it = objects.find(h);
        if (it == objects.end())
            SystemFault(what);
        return *it->second;
    }
    void Remove(uint32_t h, const char* what)
    {
        std::lock_guard g(lock);
        if (objects.erase(h) == 0)
            SystemFault(what);
    }
};

HandleTable<VmmMutex>& Mutexes()
{
    static HandleTable<VmmMutex> t;
    return t;
}
HandleTable<Semaphore>& Semaphores()
{
    static HandleTable<Semaphore> t;
    return t;
}

// The interrupt flag: one lock for the whole system, recursive for its owner.
struct Interrupts {
    std::mutex lock;
    std::condition_variable cv;
    std::atomic<std::thread::id> owner{};
    int depth = 0;  // guarded by lock
    struct Waiter {
        const void* id;
        bool woken;
    };
    std::list<Waiter> waiters;  // guarded by lock
};

Interrupts& Irq()
{
    static Interrupts irq;
    return irq;
}

}  // namespace

MutexHandle CreateMutex(uint32_t, uint32_t) { return Mutexes().Add(); }

void EnterMutex(MutexHandle mutex, uint32_t)
{
    VmmMutex& m = Mutexes().Get(mutex, "EnterMutex on an unknown mutex");
    std::unique_lock g(m.lock);
    // The owner check comes before the wait; an owner that waited here would wait for itself
    // forever.
    if (m.held && m.owner == std::this_thread::get_id())
        SystemFault("EnterMutex by its owner");
    m.cv.wait(g, [&] { return !m.held; });
    m.held = true;
    m.owner = std::this_thread::get_id();
}

void LeaveMutex(MutexHandle mutex)
{
    VmmMutex& m = Mutexes().Get(mutex, "LeaveMutex on an unknown mutex");
    std::lock_guard g(m.lock);
    if (!m.held || m.owner != std::this_thread::get_id())
        SystemFault("LeaveMutex by a thread that does not own it");
    m.held = false;
    m.owner = std::thread::id{};
    m.cv.notify_one();
}

void DestroyMutex(MutexHandle mutex)
{
    {
        // The held check runs under the object's own lock in a scope that ends before Remove,
        // which takes the table lock and frees the object.
        VmmMutex& m = Mutexes().Get(mutex, "DestroyMutex on an unknown mutex");
        std::lock_guard g(m.lock);
        if (m.held)
            SystemFault("DestroyMutex of an owned mutex");
    }
    Mutexes().Remove(mutex, "DestroyMutex on an unknown mutex");
}

SemaphoreHandle Create_Semaphore(uint32_t tokens)
{
    SemaphoreHandle h = Semaphores().Add();
    Semaphore& s = Semaphores().Get(h, "Create_Semaphore");
    std::lock_guard g(s.lock);
    s.tokens = tokens;
    return h;
}

void Wait_Semaphore(SemaphoreHandle sem, uint32_t)
{
    Semaphore& s = Semaphores().Get(sem, "Wait_Semaphore on an unknown semaphore");
    std::unique_lock g(s.lock);
    s.cv.wait(g, [&] { return s.tokens > 0; });
    --s.tokens;
}

void Signal_Semaphore(SemaphoreHandle sem)
{
    Semaphore& s = Semaphores().Get(sem, "Signal_Semaphore on an unknown semaphore");
    // Notified under the lock: the woken waiter may destroy the semaphore as soon as it runs.
    std::lock_guard g(s.lock);
    ++s.tokens;
    s.cv.notify_one();
}

void Destroy_Semaphore(SemaphoreHandle sem) { Semaphores().Remove(sem, "Destroy_Semaphore on an unknown semaphore"); }

uint32_t DisableInterrupts()
{
    Interrupts& irq = Irq();
    // Only the owning thread can find its own id in owner, so a nested disable just raises depth
    // without locking. Other threads block on the lock. The result is 1 for the outermost disable
    // and 0 for a nested one.
    if (irq.owner.load() == std::this_thread::get_id()) {
        ++irq.depth;
        return 0;
    }
    irq.lock.lock();
    irq.owner.store(std::this_thread::get_id());
    irq.depth = 1;
    return 1;
}

void RestoreInterrupts(uint32_t)
{
    Interrupts& irq = Irq();
    if (irq.owner.load() != std::this_thread::get_id())
        SystemFault("RestoreInterrupts without DisableInterrupts");
    // The state argument is ignored; depth decides. Disable, Disable, Restore leaves the flag held
    // at depth 1, and the second Restore unlocks it.
    if (--irq.depth == 0) {
        irq.owner.store(std::thread::id{});
        irq.lock.unlock();
    }
}

void BlockOnID(const void* id, uint32_t)
{
    Interrupts& irq = Irq();
    // The extra disable makes the call work at any depth. The saved depth and owner are cleared
    // because the wait releases the lock and another thread may take the flag. On waking, they are
    // restored and the extra level is dropped, so a caller at depth 1 returns at depth 1.
    DisableInterrupts();
    int depth = irq.depth;
    // A std::list keeps the iterator me valid while other waiters are inserted or erased.
    auto me = irq.waiters.insert(irq.waiters.end(), Interrupts::Waiter{id, false});
    irq.owner.store(std::thread::id{});
    irq.depth = 0;
    {
        // adopt_lock wraps the lock this thread already holds, and release keeps it held after the
        // scope, so the flag stays disabled on return from the wait.
        std::unique_lock g(irq.lock, std::adopt_lock);
        irq.cv.wait(g, [&] { return me->woken; });
        g.release();
    }
    irq.owner.store(std::this_thread::get_id());
    irq.depth = depth;
    irq.waiters.erase(me);
    RestoreInterrupts(0);
}

void SignalID(const void* id)
{
    Interrupts& irq = Irq();
    IrqGuard g;
    bool any = false;
    // Every waiter on the id is marked. notify_all is needed because one condition variable serves
    // all ids; waiters on other ids recheck their own woken mark and sleep again.
    for (Interrupts::Waiter& w : irq.waiters) {
        if (w.id == id) {
            w.woken = true;
            any = true;
        }
    }
    if (any)
        irq.cv.notify_all();
}

}  // namespace vmm
