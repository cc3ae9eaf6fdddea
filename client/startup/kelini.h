// The language module kelini: its INIT procedure KELSYS$ registers the drivers
// KELNTX and KELCDX and logs in before the application's MAIN; its EXIT procedure
// KELSTOP$ logs out at shut-down. Its procedures reach the library's functions by
// name through the runtime, as compiled language code does.
#pragma once

#include "platform/runtime/symbols.h"

namespace kel {

const rt::Module& KeliniModule();

void KELSYS();        // KELSYS$, the INIT procedure
void KELSTOP();       // KELSTOP$, the EXIT procedure: KELDISCONN and KELCLEAN while KELEXITFUN() is true
void KELSTOP2();      // KELDISCONN and KELCLEAN, whatever the ExitFlag
void KELAUTOLOGIN();  // gathers the settings and logs in
void RTTICK2SEC();    // clock ticks to seconds: P1 / 18.2
void ORA_SELECT();    // SELECT()
void DATESTUB();      // DATE()

}  // namespace kel
