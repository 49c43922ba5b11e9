// A simulated installation for the buffer service tests: a config centre
// whose catalogue lists two data nodes on 127.0.0.1 (local tags 1 to 4 of
// type int32 on each), and what the nodes received through the
// tags-disorder save, duplicates included.
#ifndef QD_TESTS_QDBUFFER_SIM_INSTALL_H
#define QD_TESTS_QDBUFFER_SIM_INSTALL_H

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "TarnAPI.h"
#include "sim/sim_config_centre.h"
#include "sim/sim_dn_history.h"
#include "sim/sim_dn_store.h"

namespace qdsimtest {

// A record as a data node received it.
struct Got {
    int node;  // 0 or 1
    uint32 local;
    int32 sec;
    int32 value;
    bool operator==(const Got& o) const
    {
        return node == o.node && local == o.local && sec == o.sec && value == o.value;
    }
};

class SimInstall {
public:
    SimInstall()
    {
        cc.addUser("op", "Secret1");
        for (int i = 0; i < 2; ++i) {
            dn[i] = qdsim::SimServer::dataNode("127.0.0.1");
            history[i] = std::make_shared<qdsim::DnHistory>(store);
            store->install(*dn[i]);
            history[i]->install(*dn[i]);
            proto::DataNode d;
            d.set_name("dn" + std::to_string(i));
            d.set_address("127.0.0.1");
            d.set_port(dn[i]->port());
            id[i] = cc.addDataNode(d);
        }
        for (uint32 local : {1u, 2u, 3u, 4u})
            store->addTag(local, 2);
    }
    ~SimInstall()
    {
        for (int i = 0; i < 100 && nt3_disconnect() == 0; ++i) {
        }
    }

    uint32 Tag(int node, uint32 local) const { return (id[node] << 25) | local; }

    // Every record the nodes took in with the tags-disorder save, in the
    // order the saves arrived (duplicates included). One save carries its
    // records grouped by tag in no set order, so within a save they are
    // sorted by node, tag and time.
    std::vector<Got> Received() const
    {
        std::vector<std::pair<uint64_t, std::vector<Got>>> reqs;
        for (int i = 0; i < 2; ++i) {
            for (const auto& r : dn[i]->requests(qdsim::kDnCmdSaveDisorder)) {
                std::vector<Got> got;
                qdsim::ByteReader in(r.body);
                const uint16_t total = in.u16();
                while (in.ok() && got.size() < total) {
                    const uint32_t tag = in.u32();
                    const uint16_t k = in.u16();
                    for (uint16_t j = 0; j < k && in.ok(); ++j) {
                        qdsim::DnHistory::Value v;
                        if (!qdsim::DnHistory::readTyped(in, &v) || v.value.size() != 4)
                            break;
                        int32 value = 0;
                        std::memcpy(&value, v.value.data(), 4);
                        got.push_back(Got{i, tag, v.sec, value});
                    }
                }
                std::sort(got.begin(), got.end(), [](const Got& a, const Got& b) {
                    return std::make_tuple(a.node, a.local, a.sec) < std::make_tuple(b.node, b.local, b.sec);
                });
                reqs.emplace_back(r.seq, got);
            }
        }
        std::sort(reqs.begin(), reqs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<Got> out;
        for (auto& r : reqs)
            out.insert(out.end(), r.second.begin(), r.second.end());
        return out;
    }
    std::vector<Got> ReceivedBy(int node) const
    {
        std::vector<Got> out;
        for (const Got& g : Received())
            if (g.node == node)
                out.push_back(g);
        return out;
    }
    // What one tag of a node received, in order.
    std::vector<Got> ReceivedBy(int node, uint32 local) const
    {
        std::vector<Got> out;
        for (const Got& g : Received())
            if (g.node == node && g.local == local)
                out.push_back(g);
        return out;
    }

    qdsim::SimConfigCentre cc{"127.0.0.1"};
    std::shared_ptr<qdsim::DnStore> store = std::make_shared<qdsim::DnStore>();
    std::unique_ptr<qdsim::SimServer> dn[2];
    std::shared_ptr<qdsim::DnHistory> history[2];
    uint32 id[2] = {};
};

}  // namespace qdsimtest

#endif
