// Digital sets of a simulated data node, kept in memory. install() makes a
// SimServer answer the digital-set commands (20-24) from it. Add, delete and
// modify answer with the bare 4-byte result; a set's states get the ids
// 1..n in the order they were sent.
#ifndef QDSIM_DN_DIGITAL_SET_H
#define QDSIM_DN_DIGITAL_SET_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/sim_bytes.h"
#include "sim/sim_dn_store.h"
#include "sim/sim_server.h"

namespace qdsim {

constexpr int32_t kDnCmdDsAdd = 20;
constexpr int32_t kDnCmdDsDelete = 21;
constexpr int32_t kDnCmdDsModify = 22;
constexpr int32_t kDnCmdDsQueryNames = 23;
constexpr int32_t kDnCmdDsQueryStates = 24;

constexpr int32_t kDnErrDsNotFound = 117060;  // no set of that name
constexpr int32_t kDnErrDsExists = 117061;    // a set of that name exists

class DnDigitalSets : public std::enable_shared_from_this<DnDigitalSets> {
public:
    struct State {
        int32_t id = 0;
        std::string name;
        int32_t value = 0;
    };

    void install(SimServer& server);

    // ---- direct access for tests
    void addSet(const std::string& name, const std::vector<State>& states = {})
    {
        std::lock_guard<std::mutex> lk(mu_);
        sets_[name] = Set{nextId_++, states};
    }
    bool states(const std::string& name, std::vector<State>* out) const
    {
        std::lock_guard<std::mutex> lk(mu_);
        auto it = sets_.find(name);
        if (it == sets_.end())
            return false;
        *out = it->second.states;
        return true;
    }
    bool exists(const std::string& name) const
    {
        std::lock_guard<std::mutex> lk(mu_);
        return sets_.count(name) != 0;
    }

private:
    struct Set {
        uint32_t id = 0;
        std::vector<State> states;
    };

    static Reply code(int32_t c) { return Reply(ByteWriter().i32(c).take()); }

    Reply add(const Request& r)
    {
        ByteReader in(r.body);
        std::string name = in.dnString();
        if (!in.ok() || in.left() != 0)
            return code(kDnErrBadRequest);
        std::lock_guard<std::mutex> lk(mu_);
        if (sets_.count(name) != 0)
            return code(kDnErrDsExists);
        sets_[name] = Set{nextId_++, {}};
        return code(0);
    }
    Reply remove(const Request& r)
    {
        ByteReader in(r.body);
        std::string name = in.dnString();
        if (!in.ok() || in.left() != 0)
            return code(kDnErrBadRequest);
        std::lock_guard<std::mutex> lk(mu_);
        return code(sets_.erase(name) != 0 ? 0 : kDnErrDsNotFound);
    }
    // Body: name, i16 n, n state names, then n i32 values.
    Reply modify(const Request& r)
    {
        ByteReader in(r.body);
        std::string name = in.dnString();
        int16_t n = in.i16();
        if (!in.ok() || n < 0)
            return code(kDnErrBadRequest);
        std::vector<State> list(static_cast<size_t>(n));
        for (int16_t i = 0; i < n; ++i) {
            list[size_t(i)].id = i + 1;
            list[size_t(i)].name = in.dnString();
        }
        for (auto& s : list)
            s.value = in.i32();
        if (!in.ok() || in.left() != 0)
            return code(kDnErrBadRequest);
        std::lock_guard<std::mutex> lk(mu_);
        auto it = sets_.find(name);
        if (it == sets_.end())
            return code(kDnErrDsNotFound);
        it->second.states = list;
        return code(0);
    }
    // Body: u32 start id, u32 wanted. Reply: 0, u16 count, the names of the
    // sets from the start id up, u32 next start id.
    Reply names(const Request& r)
    {
        ByteReader in(r.body);
        uint32_t start = in.u32();
        uint32_t wanted = in.u32();
        if (!in.ok() || in.left() != 0)
            return code(kDnErrBadRequest);
        std::lock_guard<std::mutex> lk(mu_);
        std::map<uint32_t, const std::string*> byId;
        for (const auto& kv : sets_)
            if (kv.second.id >= start)
                byId[kv.second.id] = &kv.first;
        ByteWriter body;
        uint16_t count = 0;
        uint32_t next = start;
        for (const auto& kv : byId) {
            if (count >= wanted || count == 0xFFFF)
                break;
            body.dnString(*kv.second);
            ++count;
            next = kv.first + 1;
        }
        return Reply(ByteWriter().i32(0).u16(count).bytes(body.data()).u32(next).take());
    }
    // Body: name, i16 wanted, u32 start id. Reply: 0, u16 count, per state
    // i32 id, name, i32 value.
    Reply stateInfos(const Request& r)
    {
        ByteReader in(r.body);
        std::string name = in.dnString();
        uint16_t wanted = in.u16();
        uint32_t start = in.u32();
        if (!in.ok() || in.left() != 0)
            return code(kDnErrBadRequest);
        std::lock_guard<std::mutex> lk(mu_);
        auto it = sets_.find(name);
        if (it == sets_.end())
            return code(kDnErrDsNotFound);
        ByteWriter body;
        uint16_t count = 0;
        for (const State& s : it->second.states) {
            if (count >= wanted)
                break;
            if (uint32_t(s.id) < start)
                continue;
            body.i32(s.id).dnString(s.name).i32(s.value);
            ++count;
        }
        return Reply(ByteWriter().i32(0).u16(count).bytes(body.data()).take());
    }

    mutable std::mutex mu_;
    uint32_t nextId_ = 1;
    std::map<std::string, Set> sets_;
};

}  // namespace qdsim

#endif
