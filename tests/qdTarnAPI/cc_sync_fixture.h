// The tag fixture plus the config centre's digital sets and its two sync
// registration lists (cloud and big data), answering the digital-set
// commands (155-159) and the registration commands (550-552, 600-603).
// Requests are read and replies written from the generated schema classes,
// never with the client's codec.
#ifndef QDTARN_CC_SYNC_FIXTURE_H
#define QDTARN_CC_SYNC_FIXTURE_H

#include <map>
#include <string>
#include <vector>

#include "cc_tag_fixture.h"

namespace cctest {

// Codes of this store: a set or registration it does not hold, or a name
// it holds already.
constexpr int32 kNoSuchObject = 117992;
constexpr int32 kObjectExists = 117993;

// Commands sent by the client reach handlers that read and change the three maps at the end of the
// class, while a test fills and inspects the same maps through the public-style helpers such as
// AddSet and StoredBigData. Both sides lock storeMu_, which the helpers take themselves, so
// neither a handler nor a test may call them with it held.
class CcSync : public CcTags {
protected:
    void SetUp() override
    {
        // The base goes first because the installs below register their handlers on the server
        // that Srv() returns.
        CcTags::SetUp();
        InstallSets();
        // The 0 stands for no modify command, so this list gets add, delete and page handlers and
        // no modify handler.
        InstallList<proto::CloudTag, proto::MaskedTagOneCloud, proto::VecMaskedTagOneCloud, proto::MaskedTagsCloud>(
            cloud_, qd3::ipc::CLOUD_QEL_ADD_TAGS, qd3::ipc::CLOUD_QEL_DELETE_TAGS, qd3::ipc::CLOUD_QEL_QUERY_TAGS_COND,
            0, [](const proto::CloudTag& t) { return t.cloudtagprop().tagname(); });
        InstallList<proto::BigDataTag, proto::MaskedTagOneBigData, proto::VecMaskedTagOneBigData,
                    proto::MaskedTagsBigData>(
            bigData_, qd3::ipc::BIG_DATA_QEL_ADD_TAGS, qd3::ipc::BIG_DATA_QEL_DELETE_TAGS,
            qd3::ipc::BIG_DATA_QEL_QUERY_TAGS_COND, qd3::ipc::BIG_DATA_QEL_MODIFY_TAGS_PROP,
            [](const proto::BigDataTag& t) { return t.bigdatatagprop().tagname(); });
    }
    // The client's digital-set cache is process-wide: a fill would list the
    // sets of tags an earlier test of the program cached too.
    void TearDown() override
    {
        qd3::api::PtDigitalsetCache& cache = Api().globalvar.digitalset_cache;
        {
            // Both maps are cleared under one exclusive lock so that they stay in step, and the
            // lock is released before the base teardown runs.
            std::unique_lock<std::shared_mutex> lock(cache.mtx);
            cache.m_mapID2DigitalSetName.clear();
            cache.m_mapDigitalSetName2Map.clear();
        }
        CcTags::TearDown();
    }

    // ---- digital sets: name -> states in the order given
    void AddSet(const std::string& name, const std::vector<std::pair<int32, std::string>>& states = {})
    {
        std::lock_guard<std::mutex> lock(storeMu_);
        proto::VecDsStateInfo& v = sets_[name];
        // A second call with the same name replaces the states instead of adding to them.
        v.Clear();
        // Ids count from 1 in the order given: {{0, "off"}, {5, "on"}} is stored as id 1 with
        // value 0 and id 2 with value 5.
        uint32 id = 1;
        for (const auto& s : states) {
            proto::DsStateInfo* m = v.add_member();
            m->set_id(id++);
            m->set_value(s.first);
            m->set_name(s.second);
        }
    }
    bool HasSet(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(storeMu_);
        return sets_.count(name) == 1;
    }
    proto::VecDsStateInfo StatesOf(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(storeMu_);
        // An unknown name yields an empty list and is also created by the lookup, so HasSet must
        // be asked before this, not after.
        return sets_[name];
    }

    // ---- registrations by tag name (serialised CloudTag / BigDataTag)
    size_t CloudCount()
    {
        std::lock_guard<std::mutex> lock(storeMu_);
        return cloud_.size();
    }
    // Writes to the store directly, so no add request appears in the server's log; a registration
    // of the same name is overwritten.
    void SeedCloud(const std::string& name)
    {
        proto::CloudTag t;
        t.mutable_cloudtagprop()->set_tagname(name);
        t.mutable_cloudtagprop()->set_sync(1);
        std::lock_guard<std::mutex> lock(storeMu_);
        cloud_[name] = t.SerializeAsString();
    }
    proto::BigDataTag StoredBigData(const std::string& name)
    {
        proto::BigDataTag t;
        std::lock_guard<std::mutex> lock(storeMu_);
        // Looks up with find so that asking for an unknown name does not register it; the result
        // is then a default message with an empty tag name.
        auto it = bigData_.find(name);
        if (it != bigData_.end())
            t.ParseFromString(it->second);
        return t;
    }

private:
    template <class In, class Fn>
    void OnResult(int32 cmd, Fn fn)
    {
        // For commands whose whole answer is a result code: what fn returns becomes the code of a
        // frame without a body. A request that does not parse is refused before fn runs. The
        // handler keeps its own copy of fn, as it outlives this call.
        Srv().setHandler(cmd, [fn](const qdsim::Request& r) -> qdsim::Reply {
            In in;
            if (!CcBody(r, in))
                return CcFrame(r.command, qdsim::kCcBadRequest);
            return CcFrame(r.command, fn(in));
        });
    }

    void InstallSets()
    {
        using namespace qd3::ipc;
        OnResult<proto::DigitalSet>(PT_ADD_DIGITALSET, [this](const proto::DigitalSet& in) {
            std::lock_guard<std::mutex> lock(storeMu_);
            if (sets_.count(in.name()) != 0)
                return kObjectExists;
            // The lookup is made for its side effect: it creates the set, with no states until a
            // modify command brings them.
            sets_[in.name()];
            return 0;
        });
        OnResult<proto::SingleString>(PT_DELETE_DIGITALSET, [this](const proto::SingleString& in) {
            std::lock_guard<std::mutex> lock(storeMu_);
            // erase returns how many entries it removed, 0 or 1, so the check and the removal are
            // a single step.
            return sets_.erase(in.value()) == 1 ? 0 : kNoSuchObject;
        });
        OnResult<proto::DigitalSetFull>(PT_MODIFY_DIGITALSET, [this](const proto::DigitalSetFull& in) {
            std::lock_guard<std::mutex> lock(storeMu_);
            auto it = sets_.find(in.ds().name());
            if (it == sets_.end())
                return kNoSuchObject;
            // The states sent replace the old list entirely: a set of three modified with one
            // state is left with one. Their ids are stored as sent, not renumbered as in AddSet.
            it->second.Clear();
            for (const proto::DsStateInfo& s : in.member())
                *it->second.add_member() = s;
            return 0;
        });
        // Set up without OnResult because the reply carries a body. A set without states answers
        // code 0 with an empty list, which differs from the error code for an unknown set.
        Srv().setHandler(PT_QUERY_DIGITALSET_ALL_STATE_INFOS, [this](const qdsim::Request& r) -> qdsim::Reply {
            proto::DigitalSet in;
            if (!CcBody(r, in))
                return CcFrame(r.command, qdsim::kCcBadRequest);
            std::lock_guard<std::mutex> lock(storeMu_);
            auto it = sets_.find(in.name());
            if (it == sets_.end())
                return CcFrame(r.command, kNoSuchObject);
            return CcFrame(r.command, 0, it->second.SerializeAsString());
        });
        Srv().setHandler(PT_QUERY_ALL_DIGITALSETS, [this](const qdsim::Request& r) -> qdsim::Reply {
            std::lock_guard<std::mutex> lock(storeMu_);
            proto::VecDigitalSet out;
            // The map is ordered by name, so sets added as "b", "a" are listed as "a", "b". The
            // states are not included.
            for (const auto& kv : sets_)
                out.add_member()->set_name(kv.first);
            return CcFrame(r.command, 0, out.SerializeAsString());
        });
    }

    // One registration list: add (codes in every reply), delete, pages in
    // name order, and (big data) modify by name.
    template <class Tag, class One, class VecOne, class Page, class NameOf>
    void InstallList(std::map<std::string, std::string>& store, int32 addCmd, int32 deleteCmd, int32 pageCmd,
                     int32 modifyCmd, NameOf nameOf)
    {
        // The handlers hold store by reference, so it has to be a member of the fixture and not a
        // local of the caller.
        On<VecOne>(addCmd, [this, &store, nameOf](const VecOne& in) {
            std::lock_guard<std::mutex> lock(storeMu_);
            proto::VecInt32 out;
            for (const One& one : in.member()) {
                const std::string name = nameOf(one.tag());
                // Checked against the store as it grows: a request naming "x" twice gets 0 and
                // then kObjectExists, and the first entry is the one kept.
                const bool taken = store.count(name) != 0;
                // One code per member in request order, taken or not, so that codes and tags match
                // by position.
                out.add_member()->set_value(taken ? kObjectExists : 0);
                if (!taken)
                    store[name] = one.tag().SerializeAsString();
            }
            return out;
        });
        // A name given twice in one request is deleted once and gets kNoSuchObject the second
        // time.
        On<proto::VecString>(deleteCmd, [this, &store](const proto::VecString& in) {
            std::lock_guard<std::mutex> lock(storeMu_);
            proto::VecInt32 out;
            for (const proto::SingleString& n : in.member())
                out.add_member()->set_value(store.erase(n.value()) == 1 ? 0 : kNoSuchObject);
            return out;
        });
        On<proto::TagQueryCondition>(pageCmd, [this, &store](const proto::TagQueryCondition& in) {
            std::lock_guard<std::mutex> lock(storeMu_);
            Page out;
            *out.mutable_mask() = in.mask();
            // Position in name order over the whole list. With five names, start 2 and capacity 2,
            // positions 0 and 1 are skipped, 2 and 3 are returned, and the loop stops at 4. A
            // start past the end gives an empty page.
            uint32 pos = 0;
            for (const auto& kv : store) {
                if (pos++ < in.start())
                    continue;
                // Tested before adding, so a capacity of 0 returns no members.
                if (out.member_size() >= in.capacity())
                    break;
                out.add_member()->ParseFromString(kv.second);
            }
            return out;
        });
        if (modifyCmd == 0)
            return;
        On<VecOne>(modifyCmd, [this, &store, nameOf](const VecOne& in) {
            std::lock_guard<std::mutex> lock(storeMu_);
            proto::VecInt32 out;
            for (const One& one : in.member()) {
                auto it = store.find(nameOf(one.tag()));
                // The code is added before the continue, so an unknown name still fills its place
                // in the reply.
                out.add_member()->set_value(it == store.end() ? kNoSuchObject : 0);
                if (it == store.end())
                    continue;
                Tag t;
                t.ParseFromString(it->second);
                // Fields the request leaves unset keep their stored values, and set single fields
                // overwrite them; repeated fields would be appended. The name is the same on both
                // sides, so the map key stays right.
                t.MergeFrom(one.tag());
                it->second = t.SerializeAsString();
            }
            return out;
        });
    }

    std::map<std::string, proto::VecDsStateInfo> sets_;
    // Values are serialised messages so that InstallList can take either list as the same map
    // type; the map's name order is what makes the pages stable.
    std::map<std::string, std::string> cloud_;
    std::map<std::string, std::string> bigData_;
};

}  // namespace cctest

#endif
