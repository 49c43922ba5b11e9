// Alarm groups and alarm tags of one data node: the property checks and
// conversions behind am_add_tag / am_modify_tag_prop, and the page function
// of the child listings.
#ifndef QD_ALARMTAG_H
#define QD_ALARMTAG_H

#include "data_types.h"
#include "proto_alarm_group.h"
#include "qd_common.h"
#include "velora.h"

// What a child listing returns.
enum EnumAmQueryChild {
    AM_QUERY_CHILD_GROUP = 0,    // child groups, command 45
    AM_QUERY_CHILD_TAG = 1,      // alarm tags, command 44
    AM_QUERY_CHILD_SPC_TAG = 2,  // SPC tags, command 184
};

// Passed to the property check, which treats both alike.
enum AmTagPropUse {
    AM_ADD_TAG_USE = 0,
    AM_MODIFY_TAG_USE = 1,
};

// One page of child ids: pCondition->nNum ids of group pCondition->nID from
// pCondition->nStartID; pResult->nNum is the capacity of pResult->pIDs on
// entry and the number of ids on return, pResult->nStartID the start of the
// next page. Returns a decoding error, else the server's result.
int32 am_query_child_in(QDHANDLE hServer, EnumAmQueryChild item, const AmQueryChildrenC2S* pCondition,
                        AmQueryChildrenS2C* pResult);

namespace qd_api_alarm {

// Converts the fields the mask selects; texts from the callers' character
// set into UTF-8. On failure `out` is all zero and the code is returned.
int32 c_alarm_tag_prop_2_utf8(const AlarmTagProp& in, AlarmTagPropUTF8& out, int64 nMask);
int32 c_alarm_tag_prop_2_sys(const AlarmTagPropUTF8& in, AlarmTagProp& out, int64 nMask);
// An add must select the name (119560) and the source tag (119573).
int32 v_am_add_tag_mask(int64 nMask);
// True when each test is selected together with its action.
bool v_am_tag_mask_test_action(int64 nMask);
// Checks the fields the mask selects.
int32 v_alarm_tag_prop(const AlarmTagProp& prop, int64 nMask, AmTagPropUse useFor);
// Removes what a modify may not change: name and id, value type, source tag
// and automatic acknowledgement.
int64 c_am_modify_prop_mask(int64 nMask);
int32 c_query_tag_prop_item_2_utf8(const QueryTagPropItem* pSYSArray, QueryTagPropItemUTF8* pUTF8Array,
                                   uint16 nNum);

}  // namespace qd_api_alarm

#endif
