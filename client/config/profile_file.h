// Reading a profile file into the profile table. A line is
//   [connection:]key=value
// with "#" starting a comment line; lines keep at most 255 characters.
#pragma once

#include "client/config/profile_table.h"

#include <string>

namespace kel {

inline constexpr size_t kProfileLineMax = 255;

using ProfileLine = char[kProfileLineMax + 1];

// Reads the next line of an open file into line, without the blanks and other
// bytes up to 32 or from 128 up around it. Its length, or -1 at the end of the file.
int ProfileReadLine(int file, ProfileLine& line);

// Stores the setting of one line (terminators are written into it): 1 when it
// stored or replaced an entry, 0 for a comment, a malformed line or a full table.
int ProfileParseLine(ProfileTable& table, char* line);

// Loads a file: the number of lines that stored or replaced an entry; 0 when the
// file cannot be opened.
int ProfileLoad(ProfileTable& table, const std::string& path);

}  // namespace kel
