// Language-level functions of the profile file.
#pragma once

namespace kel {

void KELPDBLD();    // KELPDBLD(cFile) -> number of settings stored
void KELPDBGET();   // KELPDBGET(cConnection, cKey) -> value or ""
void KELPDBFREE();  // KELPDBFREE() -> NIL, empties the table

}  // namespace kel
