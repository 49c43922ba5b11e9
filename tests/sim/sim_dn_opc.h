// OPC release flags of the tags of a simulated data node. install() makes a
// SimServer answer the release-flag commands (207-211) from it for the tags
// of the node's DnStore; a tag starts withdrawn (0).
#ifndef QDSIM_DN_OPC_H
#define QDSIM_DN_OPC_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "sim/sim_bytes.h"
#include "sim/sim_dn_store.h"
#include "sim/sim_server.h"

namespace qdsim {

constexpr int32_t kDnCmdOpcRelease = 207;
constexpr int32_t kDnCmdOpcUnrelease = 208;
constexpr int32_t kDnCmdOpcQueryState = 209;
constexpr int32_t kDnCmdOpcQueryReleased = 210;
constexpr int32_t kDnCmdOpcSetState = 211;

class DnOpc : public std::enable_shared_from_this<DnOpc> {
public:
    explicit DnOpc(std::shared_ptr<DnStore> tags) : tags_(std::move(tags)) {}

    void install(SimServer& server);

    uint8_t flag(uint32_t tag) const
    {
        std::lock_guard<std::mutex> lk(mu_);
        auto it = flags_.find(tag);
        return it == flags_.end() ? 0 : it->second;
    }

private:
    static Reply code(int32_t c) { return Reply(ByteWriter().i32(c).take()); }

    bool exists(uint32_t tag) const
    {
        uint8_t type = 0;
        return tags_->tagType(tag, &type);
    }

    // Body: u32 n, then n entries of `width` bytes. Reply: 0, then per entry
    // what `one` writes: its code and, for a query, the flag.
    template <class One>
    Reply perTag(const Request& r, size_t width, One one)
    {
        ByteReader in(r.body);
        uint32_t n = in.u32();
        if (!in.ok() || in.left() != size_t(n) * width)
            return code(kDnErrBadRequest);
        ByteWriter w;
        w.i32(0);
        std::lock_guard<std::mutex> lk(mu_);
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t tag = in.u32();
            if (!exists(tag)) {
                in.skip(width - 4);
                w.i32(kDnErrTagNotFound);
                continue;
            }
            one(in, w, tag);
        }
        return Reply(w.take());
    }

    // 207 releases, 208 withdraws: n tag ids; a code each.
    Reply releaseCmd(const Request& r)
    {
        const uint8_t value = r.command == kDnCmdOpcRelease ? 1 : 0;
        return perTag(r, 4, [&](ByteReader&, ByteWriter& w, uint32_t tag) {
            flags_[tag] = value;
            w.i32(0);
        });
    }
    // n tag ids; a code each and, for 0, the flag.
    Reply queryState(const Request& r)
    {
        return perTag(r, 4, [&](ByteReader&, ByteWriter& w, uint32_t tag) {
            auto it = flags_.find(tag);
            w.i32(0).u8(it == flags_.end() ? 0 : it->second);
        });
    }
    // Reply: 0, i32 count, the released tag ids in ascending order.
    Reply released(const Request&)
    {
        std::vector<uint32_t> ids;
        {
            std::lock_guard<std::mutex> lk(mu_);
            for (const auto& kv : flags_)
                if (kv.second != 0)
                    ids.push_back(kv.first);
        }
        ByteWriter w;
        w.i32(0).i32(int32_t(ids.size()));
        for (uint32_t id : ids)
            w.u32(id);
        return Reply(w.take());
    }
    // n entries of u32 id and u8 flag; a code each.
    Reply setState(const Request& r)
    {
        return perTag(r, 5, [&](ByteReader& in, ByteWriter& w, uint32_t tag) {
            flags_[tag] = in.u8();
            w.i32(0);
        });
    }

    std::shared_ptr<DnStore> tags_;
    mutable std::mutex mu_;
    std::map<uint32_t, uint8_t> flags_;
};

}  // namespace qdsim

#endif
