/*
 * Turns a client failure into a runtime error object whose description joins the kind's text with
 * the detail key's text, with server text taken from the session. The error goes to the area's
 * error method, or to the runtime's launch without an area. SetNetErr calls NETERR when the
 * runtime has it.
 */
#include "client/errors/raise.h"

#include "client/drivers/client_area.h"
#include "client/session/session_state.h"
#include "platform/runtime/error.h"
#include "platform/runtime/symbols.h"
#include "wire/errors.h"

#include <array>
#include <string>

namespace kel {

uint16_t RaiseClientError(ClientArea* area, int32_t kind, uint16_t subCode, uint16_t operationKey, uint16_t detailKey)
{
    const auto& server = Session().serverError;
    std::string description = DescriptionWithDetail(ErrorDescription(kind, subCode), ErrorText(detailKey, server));
    std::string_view operation = ErrorText(operationKey, server);
    rt::ErrorPtr e = rt::errorNew();
    // Without an error object nothing is raised and the caller gets the break answer.
    if (!e)
        return rt::kAnswerBreak;
    e->genCode = 0;
    e->subCode = subCode;
    e->description = std::move(description);
    if (!operation.empty())
        e->operation = std::string(operation);
    e->flags = 0;
    e->severity = rt::kSevError;
    e->subsystem = std::string(SubsystemName(kind));
    if (area)  // the area's error method names the driver as SUBSYSTEM
        return uint16_t(area->area.table->error(&area->area, e.get()));
    return rt::launch(*e);
}

void SetNetErr(bool flag)
{
    rt::Function netErr = rt::findFunction("NETERR");
    if (!netErr)
        return;
    std::array<rt::Item, 1> args{rt::Item::logical(flag)};
    rt::call(netErr, args);
}

}  // namespace kel
