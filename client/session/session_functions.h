// Setting the session up and tearing it down, and the language-level functions
// around it.
#pragma once

namespace kel {

void SessionReset();  // the body of KELINITIAL
bool ConsoleTest();   // the process has a standard-input handle

// Language-level functions (runtime extend interface).
void KELPREINIT();  // creates the ClientLock; NIL
void KELINITIAL();  // SessionReset; NIL
void KELISWCNS();   // logical: ConsoleTest
void KELDISCONN();  // ends the session, stops the timer thread, releases the network; NIL
void KELCLEAN();    // frees the communication buffers, the log-in error text and the code-page tables; NIL

}  // namespace kel
