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

// The code a data node gives a registration it refuses.
constexpr int32_t kDnErrRegistrationRefused = 117001;

// The node refuses the next n registrations of each kind (snapshot, value
// change, REST forwarding, alarm, SPC alarm) with code; -1: until cleared.
inline void refuseRegistrations(SimServer& server, int n, int32_t code = kDnErrRegistrationRefused)
{
    for (int32_t cmd : {kDnCmdRegisterSnapshot, kDnCmdRegisterValueChange, kDnCmdRegisterRest, kDnCmdRegisterAlarm,
                        kDnCmdSpcRegister})
        server.injectResult(cmd, code, n);
}

}  // namespace qdsim

#endif
