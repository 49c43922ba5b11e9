// Every family of commands the simulated data node answers, installed on one
// server at once (qdsim and tests that want a whole node use it). A family
// added later is installed here too.
#ifndef QDSIM_DN_FAMILIES_H
#define QDSIM_DN_FAMILIES_H

#include <memory>

#include "sim/sim_dn_alarm.h"
#include "sim/sim_dn_calc.h"
#include "sim/sim_dn_collector.h"
#include "sim/sim_dn_digital_set.h"
#include "sim/sim_dn_history.h"
#include "sim/sim_dn_opc.h"
#include "sim/sim_dn_points.h"
#include "sim/sim_dn_registrations.h"
#include "sim/sim_dn_security.h"
#include "sim/sim_dn_stat.h"
#include "sim/sim_dn_store.h"
#include "sim/sim_dn_utility.h"
#include "sim/sim_server.h"

namespace qdsim {

struct SimDataNodeFamilies {
    std::shared_ptr<DnStore> store;  // tags, users and the administered objects
    std::shared_ptr<DnHistory> history;
    std::shared_ptr<DnAlarmStore> alarms;
    std::shared_ptr<DnUtility> utility;
    std::shared_ptr<DnSecurity> security;
    std::shared_ptr<DnPoints> points;
    std::shared_ptr<DnStat> stats;
    std::shared_ptr<DnCollectors> collectors;
    std::shared_ptr<DnDigitalSets> digitalSets;
    std::shared_ptr<DnOpc> opc;
    std::shared_ptr<DnCalc> calc;
    std::shared_ptr<DnSpc> spc;

    // The store may be shared by several nodes (null: a store of its own).
    static SimDataNodeFamilies install(SimServer& server, std::shared_ptr<DnStore> store = nullptr)
    {
        SimDataNodeFamilies f;
        f.store = store ? std::move(store) : std::make_shared<DnStore>();
        f.history = std::make_shared<DnHistory>(f.store);
        f.alarms = std::make_shared<DnAlarmStore>();
        f.utility = std::make_shared<DnUtility>();
        f.store->install(server);
        f.history->install(server);
        f.utility->install(server);
        f.alarms->install(server);
        // The administration families last: security answers the login too.
        f.security = std::make_shared<DnSecurity>(f.store);
        f.points = std::make_shared<DnPoints>(f.store);
        f.stats = std::make_shared<DnStat>();
        f.collectors = std::make_shared<DnCollectors>(f.store);
        f.digitalSets = std::make_shared<DnDigitalSets>();
        f.opc = std::make_shared<DnOpc>(f.store);
        f.security->install(server);
        f.points->install(server);
        f.stats->install(server);
        f.collectors->install(server);
        f.digitalSets->install(server);
        f.opc->install(server);
        f.calc = std::make_shared<DnCalc>();
        f.spc = std::make_shared<DnSpc>();
        f.calc->install(server);
        f.spc->install(server);
        return f;
    }
};

}  // namespace qdsim

#endif
