// The code page of the server's texts: Windows-1250, the page a client's code-page
// conversion takes the server's side to hold (client page 852 or Mazovia against server
// page Windows-1250, as ntx2kel's conversions and the fixed pair choose it).
#pragma once

#include <string>
#include <string_view>

namespace kelsrv {

inline constexpr const char* kServerCodePage = "Windows-1250";

// The UTF-8 text in the server's code page, one byte a character. False when the page lacks
// one of its characters, with that character (as UTF-8) in `missing`, or when the text
// cannot be converted at all (`missing` empty).
bool ToServerCodePage(std::string_view utf8, std::string& out, std::string& missing);

}  // namespace kelsrv
