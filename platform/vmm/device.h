// Device drivers: the device descriptor block, control messages, and the protected-mode entry
// points that INT 2Fh function 1684h hands to programs.
#pragma once
#include <cstdint>

#include "platform/vmm/client_regs.h"
#include "platform/vmm/vm.h"

namespace vmm {

constexpr uint32_t Device_Init = 0x01;
constexpr uint32_t Sys_Dynamic_Device_Init = 0x1B;
constexpr uint32_t Sys_Dynamic_Device_Exit = 0x1C;
constexpr uint32_t VM_Not_Executeable2 = 0x28;
constexpr uint32_t End_PM_App2 = 0x2C;

// Message in EAX, machine in EBX; the answer is the carry flag (true = set = failure).
using ControlProc = bool (*)(uint32_t eax_message, VMHandle ebx_vm);
// Called with the calling machine and its client register record.
using ApiProc = void (*)(VMHandle vm, ClientRegs* regs);

// Device descriptor block of SDK version 0x0400; the entry points are this machine's own
// function pointers.
struct VxD_Desc_Block {
    uint32_t DDB_Next;
    uint16_t DDB_SDK_Version;
    uint16_t DDB_Req_Device_Number;
    uint8_t DDB_Dev_Major_Version;
    uint8_t DDB_Dev_Minor_Version;
    uint16_t DDB_Flags;
    char DDB_Name[8];
    uint32_t DDB_Init_Order;
    ControlProc DDB_Control_Proc;
    ApiProc DDB_V86_API_Proc;
    ApiProc DDB_PM_API_Proc;
    const void* DDB_Service_Table_Ptr;
    uint32_t DDB_Service_Table_Size;
    const void* DDB_Win32_Service_Table;
};

constexpr uint16_t DDK_VERSION = 0x0400;

// Sends Sys_Dynamic_Device_Init (or Device_Init when dynamic is false); the device stays
// loaded when the carry comes back clear. Answers the carry.
bool LoadDevice(const VxD_Desc_Block* ddb, bool dynamic);
// Sends Sys_Dynamic_Device_Exit and forgets the device.
void UnloadDevice(const VxD_Desc_Block* ddb);

// INT 2Fh. AX = 1684h, BX = device id: ES:DI = the device's protected-mode entry point, or
// 0:0 when no loaded device with that id has one.
void Int2F(VMHandle vm, ClientRegs& regs);
// Calls the entry point es:di that INT 2Fh handed out; false when it names none.
bool CallPm(VMHandle vm, uint16_t es, uint32_t di, ClientRegs& regs);

}  // namespace vmm
