// Refused registrations: a simulated data node that turns down the next
// subscriptions of every kind, as a node does that is not ready for them.
#ifndef QDSIM_DN_REGISTRATIONS_H
#define QDSIM_DN_REGISTRATIONS_H

#include <cstdint>

#include "sim/sim_dn_alarm.h"
#include "sim/sim_dn_history.h"
#include "sim/sim_dn_utility.h"
#include "sim/sim_server.h"

namespace qdsim {

// The node refuses the next n registrations of each kind (snapshot, value
// change, REST forwarding, alarm, SPC alarm) with code (by default the one
// a node gives for tags it does not know); -1: until cleared.
inline void refuseRegistrations(SimServer& server, int n, int32_t code = kDnErrTagNotFound)
{
    for (int32_t cmd : {kDnCmdRegisterSnapshot, kDnCmdRegisterValueChange, kDnCmdRegisterRest, kDnCmdRegisterAlarm,
                        kDnCmdSpcRegister})
        server.injectResult(cmd, code, n);
}

}  // namespace qdsim

#endif
