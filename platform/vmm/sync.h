// VMM synchronisation: mutexes that check their owner, counting semaphores, blocking on an id,
// and the interrupt flag, which here is one global lock that a thread may take recursively.
#pragma once
#include <cstdint>

namespace vmm {

using MutexHandle = uint32_t;
using SemaphoreHandle = uint32_t;

// A handle or 0. Entering a mutex the thread already owns, or leaving one it does not own,
// is a fault that stops the process.
MutexHandle CreateMutex(uint32_t boost, uint32_t flags);
void EnterMutex(MutexHandle mutex, uint32_t flags);
void LeaveMutex(MutexHandle mutex);
void DestroyMutex(MutexHandle mutex);

// A handle, or 0 on failure.
SemaphoreHandle Create_Semaphore(uint32_t tokens);
void Wait_Semaphore(SemaphoreHandle sem, uint32_t flags);
void Signal_Semaphore(SemaphoreHandle sem);
void Destroy_Semaphore(SemaphoreHandle sem);

constexpr uint32_t BLOCK_SVC_INTS = 0x01;
constexpr uint32_t BLOCK_ENABLE_INTS = 0x04;
constexpr uint32_t BLOCK_THREAD_IDLE = 0x10;

// Blocks the calling thread until SignalID names the same id. Called with interrupts disabled,
// it enables them while it waits and disables them again before it returns. A signal that
// finds nobody waiting on its id is lost.
void BlockOnID(const void* id, uint32_t flags);
void SignalID(const void* id);

// Disables interrupts; the answer is the state to hand back to RestoreInterrupts.
uint32_t DisableInterrupts();
void RestoreInterrupts(uint32_t state);

// Interrupts disabled for a scope.
class IrqGuard {
public:
    IrqGuard() : state_(DisableInterrupts()) {}
    ~IrqGuard() { RestoreInterrupts(state_); }
    IrqGuard(const IrqGuard&) = delete;
    IrqGuard& operator=(const IrqGuard&) = delete;

private:
    uint32_t state_;
};

// Stops the process with a message: the stand-in's answer to a misuse of a system service.
[[noreturn]] void SystemFault(const char* what);

}  // namespace vmm
