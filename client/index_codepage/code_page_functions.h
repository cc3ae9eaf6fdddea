// KELSETCPS and KELSETCPC: the language-level functions that choose the server's
// and the client's code page. Each takes exactly one numeric parameter and returns
// NIL; anything else raises KEL 1251 and changes nothing.
#pragma once

namespace kel {

void KELSETCPS();
void KELSETCPC();  // 5 activates the fixed pair at once, without a build

}  // namespace kel
