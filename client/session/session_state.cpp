#include "client/session/session_state.h"

namespace kel {

SessionState& Session()
{
    // Never destroyed: the timer thread may still read it while the process ends.
    static SessionState* state = new SessionState();
    return *state;
}

}  // namespace kel
