/*
 * Language functions over the process-wide profile table. Each takes the client lock, sets the
 * table up on first use, and then loads, looks up or frees settings.
 */
#include "client/config/profile_functions.h"

#include "client/config/profile_file.h"
#include "client/config/profile_table.h"
#include "client/errors/raise.h"
#include "client/timer/client_lock.h"
#include "platform/runtime/extend.h"
#include "wire/error_keys.h"

namespace kel {

namespace {

// The table, set up on first use; false when it cannot be had.
bool ProfileReady(ProfileTable& table)
{
    // A failed set-up leaves the table unready, so the next call tries again.
    if (!table.profileReady)
        ProfileTableSetUp(table);
    return table.profileReady != 0;
}

void RaiseInvalidParameters(uint16_t operationKey)
{
    RaiseClientError(nullptr, ErrorKind::KEL, SubCode::InvalidParameters, operationKey, 0);
}

}  // namespace

void KELPDBLD()
{
    ClientLockGuard lock;
    ProfileTable& table = Profile();
    if (!ProfileReady(table)) {
        rt::retInt(0);
        return;
    }
    if (rt::pcount() != 1 && !rt::isParamString(1)) {
        RaiseInvalidParameters(TextKey::KelPdbLd);
        rt::retInt(0);
        return;
    }
    rt::retInt(ProfileLoad(table, rt::parText(1)));
}

void KELPDBGET()
{
    ClientLockGuard lock;
    ProfileTable& table = Profile();
    // With no table, KELPDBGET returns without setting a result.
    if (!ProfileReady(table))
        return;
    if (rt::pcount() != 2 && !(rt::isParamString(1) && rt::isParamString(2))) {
        RaiseInvalidParameters(TextKey::KelPdbGet);
        rt::retText("");
        return;
    }
    // A setting that is not found gives an empty text.
    rt::retText(ProfileGetValue(table, rt::parText(1), rt::parText(2)).value_or(""));
}

void KELPDBFREE()
{
    ClientLockGuard lock;
    // Freeing an unready table does nothing; the next call sets up a new one.
    ProfileFreeAll(Profile());
}

}  // namespace kel
