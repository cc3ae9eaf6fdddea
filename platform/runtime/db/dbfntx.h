// DBFNTX, the local table driver: opens a local .dbf (its header and field
// descriptors; records are not read) and adds local .ntx index files to the
// area's order list, answering each order's key expression from the file's
// header. A shared open and an exclusive one exclude each other; a conflict sets
// NETERR() and fails the open without an error object.
#pragma once

#include "platform/runtime/db/ntx_header.h"
#include "platform/runtime/db/rdd.h"
#include "platform/runtime/symbols.h"

namespace rt::db {

// The module with DBFNTX (empty, for REQUEST) and DBFNTX_GETFUNCTABLE.
const Module& dbfntxModule();

// Registers the module (once) and the driver, and makes DBFNTX the default
// driver when there is none. 0 or registerDriver's result.
Result registerDbfNtx();

// Layout of the files.
inline constexpr size_t kDbfHeaderSize = 32;  // then 32-byte field descriptors, ended by 0x0D
inline constexpr size_t kDbfFieldSize = 32;

}  // namespace rt::db
