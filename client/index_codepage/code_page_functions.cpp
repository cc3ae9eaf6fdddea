/*
 * Sets the session's server or client code page from the call's one numeric parameter and rebuilds
 * the translation tables, all under the client lock. TakePage raises on a bad call and leaves the
 * stored page as it was. A good page is stored first; BuildAndActivate then builds from both
 * stored pages and points the active tables at the built buffers only while both pages are set and
 * differ.
 */
#include "client/index_codepage/code_page_functions.h"

#include "client/codepage/code_page_tables.h"
#include "client/errors/raise.h"
#include "client/session/session_state.h"
#include "client/timer/client_lock.h"
#include "platform/runtime/extend.h"
#include "wire/error_keys.h"

namespace kel {

namespace {

// The one numeric parameter as a page number; raises and answers false otherwise.
bool TakePage(uint16_t operationKey, int32_t& page)
{
    if (rt::pcount() != 1 || !rt::isParamNumeric(1)) {
        RaiseClientError(nullptr, ErrorKind::KEL, SubCode::InvalidParameters, operationKey, 0);
        return false;
    }
    page = int32_t(rt::parNum(1));
    return true;
}

// Builds from both pages and activates the built pair while they are set and differ.
void BuildAndActivate(CodePageState& st)
{
    BuildCodePageTables(st, st.serverCodePage, st.clientCodePage);
    // With equal pages, for example both 1, both active tables become null and no translation
    // happens, though the buffers were still built.
    const bool active = st.serverCodePage != CodePageNo::None && st.clientCodePage != CodePageNo::None &&
                        st.serverCodePage != st.clientCodePage;
    st.toServerTable = active ? st.toServerBuffer : nullptr;
    st.toClientTable = active ? st.toClientBuffer : nullptr;
}

}  // namespace

void KELSETCPS()
{
    ClientLockGuard lock;
    CodePageState& st = Session().codePages;
    // The page is written straight into the session state; on a bad call nothing is built and NIL
    // is still returned.
    if (TakePage(TextKey::KelSetCps, st.serverCodePage))
        BuildAndActivate(st);
    rt::retNil();
}

void KELSETCPC()
{
    ClientLockGuard lock;
    CodePageState& st = Session().codePages;
    if (!TakePage(TextKey::KelSetCpc, st.clientCodePage)) {
        rt::retNil();
        return;
    }
    // The fixed client page takes the fixed table pair whatever the server page is, and builds
    // nothing.
    if (st.clientCodePage == CodePageNo::Fixed) {
        st.toServerTable = FixedToServerTable().data();
        st.toClientTable = FixedToClientTable().data();
    } else {
        BuildAndActivate(st);
    }
    rt::retNil();
}

}  // namespace kel
