// KELISIDX and KELDROPIDX: the language-level functions that ask whether the server
// knows an index (an order) and drop one, outside the runtime's order commands.
#pragma once

namespace kel {

// (work-area number or table name, order name [, bag name]) → logical;
// NIL after an error, also when the server's answer could not be had.
void KELISIDX();
// (work-area number, order name [, bag name]) → NIL.
void KELDROPIDX();

}  // namespace kel
