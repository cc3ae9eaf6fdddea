/*
 * Translates texts in place between the client's and the server's code page. A session-wide table
 * pair, once set, maps every byte; without one, the runtime translates between the program's
 * current page and the area's page, and with no area the bytes stay unchanged. Freeing releases
 * both buffers and resets the whole state.
 */
#include "client/codepage/codepage.h"

#include "client/drivers/client_area.h"
#include "client/session/session_state.h"
#include "platform/runtime/codepage.h"
#include "platform/runtime/memory.h"

namespace kel {

namespace {

void ThroughTable(const uint8_t* table, uint8_t* bytes, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        bytes[i] = table[bytes[i]];
}

const rt::CodePage* AreaCodePage(const ClientArea* area) { return area ? area->area.codePage : nullptr; }

}  // namespace

void XlateToServer(ClientArea* area, uint8_t* bytes, size_t length)
{
    const CodePageState& st = Session().codePages;
    if (st.toServerTable)
        ThroughTable(st.toServerTable, bytes, length);
    else if (const rt::CodePage* page = AreaCodePage(area))
        rt::translate(rt::currentCodePage(), *page, reinterpret_cast<char*>(bytes), length);
}

void XlateFromServer(ClientArea* area, uint8_t* bytes, size_t length)
{
    const CodePageState& st = Session().codePages;
    if (st.toClientTable)
        ThroughTable(st.toClientTable, bytes, length);
    else if (const rt::CodePage* page = AreaCodePage(area))
        rt::translate(*page, rt::currentCodePage(), reinterpret_cast<char*>(bytes), length);
}

void FreeCodePageTables()
{
    CodePageState& st = Session().codePages;
    rt::release(st.toServerBuffer);
    rt::release(st.toClientBuffer);
    // Resetting also clears the active pair, so later translations fall back to the area's code
    // page.
    st = CodePageState{};
}

}  // namespace kel
