/*
 * Answers error lookups from fixed tables: a (kind, sub-code) pair maps through ErrorCodeTable to
 * a text key, and ErrorText turns a key into text, either the server's last message or an
 * ErrorTextTable entry, while DescriptionWithDetail formats the result.
 */
#include "wire/errors.h"

#include "wire/error_keys.h"

#include "wire/wire_text.h"

#include <algorithm>
#include <cstring>

namespace kel {

using namespace ErrorKind;

// Rows are kind, general code (0 in every row here), sub-code and text key; SQL repeats KEL
// sub-codes such as 1020 with its own keys 14 to 23.
const std::array<ErrorCodeEntry, 30> ErrorCodeTable = {{
    {KEL, 0, 1006, 1, 0},  {KEL, 0, 1020, 2, 0},  {KEL, 0, 1023, 3, 0},  {KEL, 0, 1025, 4, 0},  {KEL, 0, 1027, 5, 0},
    {KEL, 0, 1201, 6, 0},  {KEL, 0, 1251, 7, 0},  {KEL, 0, 1252, 8, 0},  {KEL, 0, 1253, 9, 0},  {KEL, 0, 1254, 10, 0},
    {KEL, 0, 1255, 11, 0}, {KEL, 0, 1256, 12, 0}, {KEL, 0, 1257, 13, 0}, {SQL, 0, 1020, 14, 0}, {SQL, 0, 1025, 15, 0},
    {SQL, 0, 1201, 16, 0}, {SQL, 0, 1251, 17, 0}, {SQL, 0, 1252, 18, 0}, {SQL, 0, 1253, 19, 0}, {SQL, 0, 1254, 20, 0},
    {SQL, 0, 1255, 21, 0}, {SQL, 0, 1256, 22, 0}, {SQL, 0, 1257, 23, 0}, {NET, 0, 1301, 24, 0}, {NET, 0, 1302, 25, 0},
    {NET, 0, 1303, 26, 0}, {SRV, 0, 1400, 27, 0}, {SRV, 0, 1401, 28, 0}, {OS, 0, 1500, 375, 0}, {OS, 0, 1501, 376, 0},
}};

const std::array<std::string_view, 5> SubsystemNames = {"KEL", "SQL", "NET", "SRV", "OS"};

std::string_view SubsystemName(int32_t kind)
{
    if (kind < 0 || size_t(kind) >= SubsystemNames.size())
        return "INVALID";
    return SubsystemNames[size_t(kind)];
}

std::string_view ErrorText(uint16_t key, const ServerErrorText& server)
{
    // The returned view points into `server`, which must outlive it; strnlen stops at
    // kServerTextMax when no NUL comes first.
    if (key == ServerTextKey)
        return {server.text.data(), ::strnlen(server.text.data(), kServerTextMax)};
    auto it = std::find_if(ErrorTextTable.begin(), ErrorTextTable.end(),
                           [key](const ErrorTextEntry& e) { return uint16_t(e.key) == key; });
    // An unknown key gives an empty view.
    return it == ErrorTextTable.end() ? std::string_view{} : std::string_view{it->text};
}

std::string_view ErrorDescription(int32_t kind, uint16_t subCode)
{
    static const ServerErrorText none;
    auto it = std::find_if(ErrorCodeTable.begin(), ErrorCodeTable.end(), [&](const ErrorCodeEntry& e) {
        return e.kind == kind && e.genCode == 0 && e.subCode == subCode;
    });
    // An unmatched pair, such as (NET, 1020), falls back to the InvalidErrorInfo text.
    return ErrorText(it == ErrorCodeTable.end() ? uint16_t(TextKey::InvalidErrorInfo) : it->textKey, none);
}

void SetServerErrorText(ServerErrorText& server, std::string_view text)
{
    CopyText(server.text.data(), server.text.size(), text);
}

std::string DescriptionWithDetail(std::string_view description, std::string_view detail)
{
    // "Open" with detail "x" gives "Open (x) "; an empty detail leaves the description unchanged.
    std::string out(description);
    if (!detail.empty()) {
        out += " (";
        out += detail;
        out += ") ";
    }
    return out;
}

}  // namespace kel
