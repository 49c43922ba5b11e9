// The tag fixture plus a store per tag family (point, alarm, SPC,
// statistics, calculated) behind the host config centre, answering each
// family's add, modify, read-one and page commands. Requests are read and
// replies written from the generated schema classes, never with the
// client's codec; what the client sent is read back from the request log.
#ifndef QDTARN_CC_FAMILY_FIXTURE_H
#define QDTARN_CC_FAMILY_FIXTURE_H

#include <map>
#include <string>

#include "cc_tag_fixture.h"

namespace cctest {

// The messages of one family: the tag, the masked unit of add, modify and
// read one, its list, and the page reply; the family's first command (add;
// modify, read one and page follow it) and its tag class.
template <class TagM, class OneM, class VecOneM, class PageM, int32 kAddCmd, int32 kClass>
struct FamilyMessages {
    using Tag = TagM;
    using One = OneM;
    using VecOne = VecOneM;
    using Page = PageM;
    static constexpr int32 kAdd = kAddCmd;
    static constexpr int32 kModify = kAddCmd + 1;
    static constexpr int32 kQuery = kAddCmd + 2;
    static constexpr int32 kPage = kAddCmd + 3;
    static constexpr int32 kTagClass = kClass;
};

using PtMessages = FamilyMessages<proto::PtTag, proto::MaskedTagOnePt, proto::VecMaskedTagOnePt,
                                  proto::MaskedTagsPt, qd3::ipc::PT_ADD_TAGS, QD3_TAG_CLASS_BASIC>;
using AmMessages = FamilyMessages<proto::AmTag, proto::MaskedTagOneAm, proto::VecMaskedTagOneAm,
                                  proto::MaskedTagsAm, qd3::ipc::AM_ADD_TAGS, QD3_TAG_CLASS_ALARM>;
using SpcMessages = FamilyMessages<proto::SpcTag, proto::MaskedTagOneSpc, proto::VecMaskedTagOneSpc,
                                   proto::MaskedTagsSpc, qd3::ipc::SPC_ADD_TAGS, QD3_TAG_CLASS_SPC>;
using StMessages = FamilyMessages<proto::StTag, proto::MaskedTagOneSt, proto::VecMaskedTagOneSt,
                                  proto::MaskedTagsSt, qd3::ipc::ST_ADD_TAGS, QD3_TAG_CLASS_STATS>;
using CaMessages = FamilyMessages<proto::CaTag, proto::MaskedTagOneCa, proto::VecMaskedTagOneCa,
                                  proto::MaskedTagsCa, qd3::ipc::CA_ADD_TAGS, QD3_TAG_CLASS_CALC>;

class CcFamilies : public CcTags {
protected:
    void SetUp() override
    {
        CcTags::SetUp();
        Serve<PtMessages>();
        Serve<AmMessages>();
        Serve<SpcMessages>();
        Serve<StMessages>();
        Serve<CaMessages>();
    }

    // A tag put straight into the family's store (and the common one);
    // its id and class are the store's.
    template <class M>
    uint32 Seed(typename M::Tag tag)
    {
        const uint32 id = AddTag(tag.comm().tag_name(), tag.comm().tag_type(), M::kTagClass);
        tag.mutable_comm()->set_tag_id(id);
        tag.mutable_comm()->set_tag_class(M::kTagClass);
        std::lock_guard<std::mutex> lock(storeMu_);
        family_[M::kAdd][id] = tag.SerializeAsString();
        return id;
    }
    template <class M>
    typename M::Tag Stored(uint32 id)
    {
        typename M::Tag t;
        std::lock_guard<std::mutex> lock(storeMu_);
        t.ParseFromString(family_[M::kAdd][id]);
        return t;
    }

    template <class M>
    void Serve()
    {
        // Add: a name the store holds already is refused, others get ids.
        On<typename M::VecOne>(M::kAdd, [this](const typename M::VecOne& in) {
            proto::VecIDWithError out;
            for (const typename M::One& one : in.member()) {
                proto::IDWithError* e = out.add_member();
                if (HasName(one.tag().comm().tag_name())) {
                    e->set_error(kNameTaken);
                    continue;
                }
                e->set_error(0);
                e->set_id(Seed<M>(one.tag()));
            }
            return out;
        });
        // Modify: the properties sent are merged into a stored tag.
        On<typename M::VecOne>(M::kModify, [this](const typename M::VecOne& in) {
            std::lock_guard<std::mutex> lock(storeMu_);
            proto::VecInt32 out;
            std::map<uint32, std::string>& store = family_[M::kAdd];
            for (const typename M::One& one : in.member()) {
                auto it = store.find(one.tag().comm().tag_id());
                out.add_member()->set_value(it == store.end() ? kTagNotFound : 0);
                if (it == store.end())
                    continue;
                typename M::Tag t;
                t.ParseFromString(it->second);
                t.MergeFrom(one.tag());
                it->second = t.SerializeAsString();
            }
            return out;
        });
        Srv().setHandler(M::kQuery, [this](const qdsim::Request& r) -> qdsim::Reply {
            proto::SingleUint32 id;
            if (!CcBody(r, id))
                return CcFrame(r.command, qdsim::kCcBadRequest);
            std::lock_guard<std::mutex> lock(storeMu_);
            std::map<uint32, std::string>& store = family_[M::kAdd];
            auto it = store.find(id.value());
            if (it == store.end())
                return CcFrame(r.command, kTagNotFound);
            typename M::One one;
            one.set_nodename("");
            one.mutable_mask()->set_first(-1);
            one.mutable_mask()->set_second(-1);
            one.mutable_tag()->ParseFromString(it->second);
            return CcFrame(r.command, 0, one.SerializeAsString());
        });
        // Page: matching tags in id order from start, at most capacity.
        On<proto::TagQueryCondition>(M::kPage, [this](const proto::TagQueryCondition& in) {
            std::lock_guard<std::mutex> lock(storeMu_);
            const std::vector<Cond> conds = CondsOf(in.vec_filter_item());
            typename M::Page out;
            *out.mutable_mask() = in.mask();
            uint32 pos = 0;
            for (const auto& kv : family_[M::kAdd]) {
                typename M::Tag t;
                t.ParseFromString(kv.second);
                StoreTag st;
                st.name = t.comm().tag_name();
                st.cls = t.comm().tag_class();
                if (!Matches(st, conds) || pos++ < in.start())
                    continue;
                if (out.member_size() >= in.capacity())
                    break;
                *out.add_member() = t;
            }
            return out;
        });
    }

    // Serialised tags by family (its add command) and id.
    std::map<int32, std::map<uint32, std::string>> family_;
};

}  // namespace cctest

#endif
