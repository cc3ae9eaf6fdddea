// A protected-mode program's view of KELSK: a machine, the entry point from INT 2Fh 1684h,
// client segments, and a driver loaded over a chosen transport with a leak check at the end.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "driver/kelsk.h"
#include "platform/vmm/client_regs.h"
#include "platform/vmm/device.h"
#include "platform/vmm/heap.h"
#include "platform/vmm/vm.h"
#include "platform/vmm/vtdi.h"
#include "tests/kelsk/entry.h"

namespace kelsk_test {

struct Answer {
    uint32_t eax;
    bool carry;
    vmm::ClientRegs regs;
};

class Machine {
public:
    Machine() : vm_(vmm::CreateVM()), entry_(KelskEntry(vm_)) {}
    ~Machine()
    {
        if (vm_ != 0)
            vmm::DestroyVM(vm_);
    }
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    vmm::VMHandle vm() const { return vm_; }
    bool HasEntry() const { return entry_.es != 0; }
    // Ends the machine now (the driver cleans up its sockets).
    void Destroy()
    {
        vmm::DestroyVM(vm_);
        vm_ = 0;
    }

    Answer Call(vmm::ClientRegs r)
    {
        EXPECT_TRUE(vmm::CallPm(vm_, entry_.es, entry_.di, r));
        return Answer{r.EAX, vmm::Carry(r), r};
    }
    Answer Api(uint32_t code, uint32_t edi = 0, uint32_t ebx = 0, uint32_t ecx = 0, uint32_t edx = 0)
    {
        vmm::ClientRegs r{};
        r.EAX = code;
        r.EDI = edi;
        r.EBX = ebx;
        r.ECX = ecx;
        r.EDX = edx;
        return Call(r);
    }
    // Send or receive through DS:ESI = a segment over buf.
    Answer Transfer(uint32_t code, uint32_t slot, std::vector<uint8_t>& buf, uint32_t ecx)
    {
        vmm::ClientRegs r{};
        r.EAX = code;
        r.EDI = slot;
        r.ECX = ecx;
        r.DS = Segment(buf);
        r.ESI = 0;
        Answer a = Call(r);
        vmm::FreeSelector(vm_, r.DS);
        return a;
    }
    uint16_t Segment(std::vector<uint8_t>& buf)
    {
        return vmm::AllocSelector(vm_, buf.data(), buf.empty() ? 0 : static_cast<uint32_t>(buf.size() - 1));
    }

private:
    vmm::VMHandle vm_;
    PmEntry entry_;
};

// Aborts the test program when a scope outlives its time: a hung socket call must not hang
// the suite.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit) : thread_([this, limit] { Watch(limit); }) {}
    ~Watchdog()
    {
        {
            std::lock_guard g(lock_);
            done_ = true;
        }
        cv_.notify_one();
        thread_.join();
    }

private:
    void Watch(std::chrono::seconds limit)
    {
        std::unique_lock g(lock_);
        if (!cv_.wait_for(g, limit, [this] { return done_; })) {
            std::fprintf(stderr, "watchdog: test ran past %llds\n", static_cast<long long>(limit.count()));
            std::abort();
        }
    }
    std::mutex lock_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

// Polls pred for up to limit; true when it held.
inline bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline std::vector<uint8_t> Pattern(std::size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return v;
}

// The driver loaded over Transport, registered as "MSTCP". Every heap block the driver took
// must be back when the test ends.
template <class Transport>
class DriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        baseline_ = vmm::HeapLiveBlocks();
        vmm::VtdiSetVersion(false, 0x0100);
        vmm::VtdiRegister("MSTCP", transport.Table());
        ASSERT_FALSE(vmm::LoadDevice(&KELSK_DDB, true));
        machine = std::make_unique<Machine>();
        ASSERT_TRUE(machine->HasEntry());
    }
    void TearDown() override
    {
        machine.reset();
        Settle();
        vmm::UnloadDevice(&KELSK_DDB);
        vmm::VtdiUnregister("MSTCP");
        EXPECT_EQ(vmm::HeapLiveBlocks(), baseline_);
    }
    // Lets the transport finish what the driver left with it.
    virtual void Settle() {}

    std::size_t baseline_ = 0;
    Transport transport;
    std::unique_ptr<Machine> machine;
};

}  // namespace kelsk_test
