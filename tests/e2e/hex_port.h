// A port as KELSOCKET and KELLOGIN take it: hexadecimal.
#pragma once

#include <cstdio>
#include <string>

inline std::string Hex(int port)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%X", port);
    return buf;
}
