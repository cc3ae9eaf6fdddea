// KELSK: TCP stream sockets over the transport interface for protected-mode programs.
// Public face: identity, the protected-mode function codes and errors, the device
// descriptor block, the control procedure and the services other drivers call.
#pragma once
#include <cstdint>

#include "platform/vmm/client_regs.h"
#include "platform/vmm/device.h"
#include "platform/vmm/vm.h"

namespace kelsk {

constexpr char kModuleName[] = "KELSK";
constexpr char kModuleDescription[] = "socket support VxD (Version 1.0)";
constexpr uint16_t KELSK_DEVICE_ID = 0x1236;
constexpr uint32_t KELSK_INIT_ORDER = 0x5400C001;

// Protected-mode function codes (EAX).
constexpr uint32_t API_VERSION = 0;
constexpr uint32_t API_SOCKET = 1;
constexpr uint32_t API_CLOSE = 2;
constexpr uint32_t API_CONNECT = 7;
constexpr uint32_t API_SEND = 8;
constexpr uint32_t API_RECV = 9;
constexpr uint32_t API_CONSTANTS = 11;
constexpr uint32_t API_GETSOCKNAME = 13;
constexpr uint32_t API_NONBLOCK = 15;
constexpr uint32_t API_LAST_SOCKET_CODE = 16;
constexpr uint32_t API_TDI_VERSION = 100;
constexpr uint32_t API_TDI_TABLE = 101;

constexpr uint32_t API_VERSION_VALUE = 5;
constexpr uint32_t API_CONSTANT_EAX = 0x10000000;
constexpr uint32_t API_CONSTANT_EBX = 0x20000000;
constexpr uint32_t SERVICE_VERSION = 0x10;

// Errors: negative multiples of 256, as the 32-bit EAX carries them.
constexpr uint32_t ERR_BAD_ARGUMENT = 0xFFFFFF00;   // -256
constexpr uint32_t ERR_NO_MEMORY = 0xFFFFFE00;      // -512
constexpr uint32_t ERR_BAD_SOCKET = 0xFFFFFD00;     // -768
constexpr uint32_t ERR_NOT_BOUND = 0xFFFFFB00;      // -1280
constexpr uint32_t ERR_BAD_BUFFER = 0xFFFFFA00;     // -1536
constexpr uint32_t ERR_NO_CONNECTION = 0xFFFFF900;  // -1792
constexpr uint32_t ERR_SLOT_IN_USE = 0xFFFFF800;    // -2048
constexpr uint32_t ERR_WOULD_BLOCK = 0xFFFFF500;    // -2816
constexpr uint32_t ERR_UNKNOWN_FUNCTION = 0x1234;
constexpr uint32_t TDI_VERSION_UNKNOWN = 0x4321;

constexpr uint32_t kSlotCount = 32;

// What a registrant supplies with each object it puts in a slot.
struct SlotOps {
    uint32_t (*poll)(void* object, uint32_t* wake);  // readiness bits
    void (*close)(void* object);
};

// The driver services, in service-table order.
uint32_t ServiceGetVersion();
uint32_t ServiceRegisterSlot(vmm::VMHandle vm, uint32_t slot, const SlotOps* ops, void* object);
uint32_t ServiceUnregisterSlot(vmm::VMHandle vm, uint32_t slot);

struct ServiceTable {
    uint32_t (*ServiceGetVersion)();
    uint32_t (*ServiceRegisterSlot)(vmm::VMHandle vm, uint32_t slot, const SlotOps* ops, void* object);
    uint32_t (*ServiceUnregisterSlot)(vmm::VMHandle vm, uint32_t slot);
};
constexpr uint32_t kServiceCount = 3;
extern const ServiceTable kServiceTable;

// Control procedure: message in EAX, machine in EBX; answers the carry (true = failure).
bool DriverControl(uint32_t message, vmm::VMHandle vm);
// Protected-mode entry point; hands the call to the dispatcher.
void PmApiEntry(vmm::VMHandle vm, vmm::ClientRegs* regs);
void PmApiDispatch(vmm::VMHandle vm, vmm::ClientRegs& regs);

}  // namespace kelsk

// Exported as ordinal 1.
extern "C" const vmm::VxD_Desc_Block KELSK_DDB;
