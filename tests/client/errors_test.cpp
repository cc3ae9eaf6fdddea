/*
 * Tests the client's error tables: the description found for a kind and sub-code, the detail text
 * DescriptionWithDetail puts in parentheses, the subsystem name of each kind, the order and length
 * of the text table, the rows of the code table, and the limit on the server's own error text.
 * ServerErrorText holds the message the server sent, which ErrorText returns for ServerTextKey.
 */
#include "wire/errors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace kel {
namespace {

using namespace ErrorKind;

TEST(ErrorTables, DescriptionsWithDetails)
{
    ServerErrorText server;
    SetServerErrorText(server, "ORA-01017 bad");
    struct Case {
        int32_t kind;
        uint16_t sub;
        uint16_t detailKey;
        std::string description;
        std::string subsystem;
    };
    // Unknown kinds such as 7 and -1 give "Invalid ERROR info" with subsystem INVALID, while an
    // unknown SQL sub-code gives the same text but keeps SQL; a detail key whose text is empty,
    // like 0 or 338, adds no parenthesis, so "Network connection lost " stays as it is.
    const Case cases[] = {
        {KEL, 1251, 77, "Invalid parameters  (Workarea number) ", "KEL"},
        {NET, 1301, 0, "Network connection lost ", "NET"},
        {NET, 1301, 84, "Network connection lost  (Send) ", "NET"},
        {SRV, 1401, ServerTextKey, "Server Error (ORA-01017 bad) ", "SRV"},
        {SRV, 1401, 82, "Server Error (Unknown) ", "SRV"},
        {7, 1301, 0, "Invalid ERROR info", "INVALID"},
        {-1, 1251, 0, "Invalid ERROR info", "INVALID"},
        {SQL, 1006, 0, "Invalid ERROR info", "SQL"},
        {SQL, 1257, 0, "Invalid FORWARDONLY workarea operation ", "SQL"},
        {OS, 1500, 338, "OS login failure", "OS"},  // 338 has no text: no parenthesis
        {KEL, 1252, 99, "Out of memory  (Unable to extend communication buffer) ", "KEL"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DescriptionWithDetail(ErrorDescription(c.kind, c.sub), ErrorText(c.detailKey, server)), c.description)
            << c.kind << "/" << c.sub;
        EXPECT_EQ(SubsystemName(c.kind), c.subsystem);
    }
    EXPECT_EQ(ErrorText(107, server), "KelLogin");
}

TEST(ErrorTables, TextTableKeysAndSelectedTexts)
{
    // Keys must rise strictly, each text must fit in 81 characters, and the last key is 444.
    int prev = -1;
    for (const auto& e : ErrorTextTable) {
        EXPECT_GT(e.key, prev);
        EXPECT_LE(std::strlen(e.text), 81u) << e.key;
        prev = e.key;
    }
    EXPECT_EQ(prev, 444);
    const ServerErrorText none;
    // Keys without text, whether gaps inside the table or past its end, give an empty string.
    for (uint16_t missing : {338, 389, 403, 408, 440, 445, 9999, 10001})
        EXPECT_EQ(ErrorText(missing, none), "") << missing;
    const std::pair<uint16_t, std::string> texts[] = {
        {0, ""},
        {1, "Create error "},
        {29, "Invalid ERROR info"},
        {33, "Index key space exhausted: set higher KelAvgIdx()"},
        {106, "nRCols != actCNum "},
        {108, "Nie mog\xEA utworzy\xE6 pliku DEBUG"},
        {223, "KelMrkNum should be called before first KelMrkNew or KelMrkOpen"},
        {337, "KELVARAN client & server incompatibility"},
        {339, "Kelvaran server general error"},
        {388, "KelSendKeepAlive"},
        {397, "Nofunction"},
        {419, "Procudure/function name or parameters too long"},
        {444, "KelExecStmt"},
    };
    for (const auto& [key, text] : texts)
        EXPECT_EQ(ErrorText(key, none), text) << key;
}

TEST(ErrorTables, CodeTableRowsPointAtTheirDescriptions)
{
    const ServerErrorText none;
    for (const auto& row : ErrorCodeTable) {
        EXPECT_EQ(row.genCode, 0);
        EXPECT_EQ(row.zero, 0);
        EXPECT_EQ(ErrorDescription(row.kind, row.subCode), ErrorText(row.textKey, none));
        // Descriptions with text keys up to 27 end in a space, which is why "Invalid parameters "
        // plus its detail reads "Invalid parameters  (Workarea number) " with two spaces.
        if (row.textKey <= 27) {
            EXPECT_EQ(ErrorText(row.textKey, none).back(), ' ') << row.textKey;
        }
    }
    EXPECT_EQ(ErrorDescription(NET, 1302), "Not connected to Kelvaran ");
    EXPECT_EQ(ErrorDescription(OS, 1501), "OS error");
}

// A 300-character message is kept as its first 250, and a later shorter one replaces it entirely.
TEST(ErrorTables, ServerTextKeepsAtMost250Characters)
{
    ServerErrorText server;
    EXPECT_EQ(ErrorText(ServerTextKey, server), "");
    SetServerErrorText(server, std::string(300, 'x'));
    EXPECT_EQ(ErrorText(ServerTextKey, server), std::string(250, 'x'));
    SetServerErrorText(server, "short");
    EXPECT_EQ(ErrorText(ServerTextKey, server), "short");
}

}  // namespace
}  // namespace kel
