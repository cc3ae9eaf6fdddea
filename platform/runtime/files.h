// File functions: open a file for reading while others may read and write it,
// read from it, close it.
#pragma once

#include <cstddef>
#include <string>

namespace rt {

inline constexpr int kNoFile = -1;

// The handle of the opened file, kNoFile when it cannot be opened for reading
// (missing, not readable, or not a regular file).
int fileOpenShared(const std::string& path);

// Reads up to size bytes; the count read, 0 at the end of the file, -1 on an error.
long fileRead(int handle, void* buffer, size_t size);

void fileClose(int handle);

}  // namespace rt
