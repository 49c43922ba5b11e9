// Holder records of the config-centre codec: bodies of requests and replies
// that carry more than one value (a mask with a list of tags, a code with an
// item, paging parameters with a name). Plain aggregates; numbers start at 0
// and value classes cleared.
#ifndef QD3_PROTO_HOLDERS_H
#define QD3_PROTO_HOLDERS_H

#include <string>
#include <vector>

#include "qd3Class.h"

namespace qd3 {
namespace qdproto {

// A fixed int, so any number a peer sends can be held without undefined
// behaviour, like the public enumerations.
enum AM_GROUP_CHILD_TYPE : int {
    AM_GROUP = 0, // child alarm groups
    AM_TAG = 1,   // alarm tags
    SPC_TAG = 2   // SPC tags
};

struct ExSecItem {
    int32 type = 0; // QD3_SC_ITEM_TYPE
    C3SecItem item;
    void clear() { type = 0; item.clear(); }
};

struct TagQueryFromResourcegroup {
    std::string resourceName;
    uint32 nStartID = 0;
    int32 nCapacity = 0;
    void clear() { resourceName.clear(); nStartID = 0; nCapacity = 0; }
};

struct TagQueryFromUser {
    std::string userName;
    uint32 nStartID = 0;
    int32 nCapacity = 0;
    void clear() { userName.clear(); nStartID = 0; nCapacity = 0; }
};

struct DigitalSetFull {
    C3DigitalSet ds;
    std::vector<C3DsStateInfo> vec_state;
    void clear() { ds.clear(); vec_state.clear(); }
};

struct IDWithError {
    int32 error = 0;
    uint32 id = 0;
    void clear() { error = 0; id = 0; }
};

// One mask that applies to every tag of the list.
template <class Tag>
struct MaskedTags {
    C3Mask mask;
    std::vector<Tag> vecTag;
    void clear() { mask.clear(); vecTag.clear(); }
};

struct MaskedTagsPt : MaskedTags<C3PtTag> {};
struct MaskedTagsAm : MaskedTags<C3AmTag> {};
struct MaskedTagsSpc : MaskedTags<C3SpcTag> {};
struct MaskedTagsSt : MaskedTags<C3StTag> {};
struct MaskedTagsCa : MaskedTags<C3CaTag> {};
struct MaskedTagsCloud : MaskedTags<C3CloudTag> {};
struct MaskedTagsBigData : MaskedTags<C3BigDataTag> {};

struct TagQueryTagsBasicInfoByNameIn {
    int64 mask = 0;
    std::vector<std::string> vecName;
    void clear() { mask = 0; vecName.clear(); }
};

struct TagBasicInfoWithError {
    int32 error = 0;
    C3TagBasicInfo info;
    void clear() { error = 0; info.clear(); }
};

struct TagQueryTagsCondIn {
    int64 tagClassMask = 0;
    std::vector<C3FilterItem> vecFilterItem;
    int64 propMask = 0;
    uint32 start = 0;
    int32 capacity = 0;
    void clear()
    {
        tagClassMask = 0;
        vecFilterItem.clear();
        propMask = 0;
        start = 0;
        capacity = 0;
    }
};

struct TagQueryTagsCondOut {
    int64 propMask = 0;
    std::vector<C3CommTagProp> vecCommProp;
    void clear() { propMask = 0; vecCommProp.clear(); }
};

struct TagQueryTagsCommonPropIn {
    int64 tagClassMask = 0;
    std::vector<uint32> vecID;
    int64 propMask = 0;
    void clear() { tagClassMask = 0; vecID.clear(); propMask = 0; }
};

struct TagQueryAllTagsPropIn {
    int64 tagClassMask = 0;
    int64 propMask = 0;
    void clear() { tagClassMask = 0; propMask = 0; }
};

// Pairwise: old name i becomes new name i.
struct TagUpdateTagNamesIn {
    int32 nTagNum = 0;
    std::vector<std::string> vecOldName;
    std::vector<std::string> vecNewName;
    void clear() { nTagNum = 0; vecOldName.clear(); vecNewName.clear(); }
};

struct TagQueryTagsNameHistroyIn {
    uint32 nStartID = 0;
    int32 nCapacity = 0;
    void clear() { nStartID = 0; nCapacity = 0; }
};

struct CommTagPropWithError {
    int32 error = 0;
    C3CommTagProp prop;
    void clear() { error = 0; prop.clear(); }
};

struct TagQueryTagsCommonPropOut {
    int64 propMask = 0;
    std::vector<CommTagPropWithError> vec;
    void clear() { propMask = 0; vec.clear(); }
};

struct AlterReportQueryParam {
    uint32 collector_id = 0;
    uint32 start_version = 0;
    uint32 end_version = 0;
    uint32 start_id = 0;
    int32 capacity = 0;
    void clear() { collector_id = start_version = end_version = start_id = 0; capacity = 0; }
};

struct QueryGroupChildCondition {
    uint32 group = 0;
    AM_GROUP_CHILD_TYPE childType = AM_GROUP;
    uint32 start = 0;
    int32 capacity = 0;
    void clear() { group = 0; childType = AM_GROUP; start = 0; capacity = 0; }
};

} // namespace qdproto
} // namespace qd3

#endif
