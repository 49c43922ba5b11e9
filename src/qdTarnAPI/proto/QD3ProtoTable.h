// The tables from which the typed body codecs and the per-command functions
// of CQD3Proto are generated. Each body type and each regular operation is
// named here once; QD3Proto.h turns the rows into declarations and
// QD3Proto_body.cpp / QD3Proto_cmd.cpp into definitions. What does not fit a
// row (the number and text bodies, the user-name bodies, the alarm marks and
// the authority query's reply) is written by hand next to the generated code.
#ifndef QDTARN_QD3PROTO_TABLE_H
#define QDTARN_QD3PROTO_TABLE_H

// ---- Body types ----
//
// S(stem, value type, message): ProtoStemEncode / ProtoStemDecode carry one
// value as one message.
#define QD3PROTO_SINGLE_BODIES(S)                                                  \
    S(DataNode, C3DataNode, DataNode)                                              \
    S(Collector, C3Collector, Collector)                                           \
    S(Device, C3Device, Device)                                                    \
    S(ScanGroup, C3ScanGroup, ScanGroup)                                           \
    S(AmGroup, C3AmGroup, AmGroup)                                                 \
    S(QueryGroupChildCondition, QueryGroupChildCondition, QueryGroupChildCondition) \
    S(User, C3SecUser, SecUser)                                                    \
    S(ResourceGroup, C3SecResourceGroup, SecResourceGroup)                         \
    S(ResourceGroupToTag, C3SecResourceGroupToTag, SecResourceGroupToTag)          \
    S(Group, C3SecGroup, SecGroup)                                                 \
    S(Trust, C3SecTrust, SecTrust)                                                 \
    S(ACRule, C3SecACRule, SecACRule)                                              \
    S(AuthItem, C3SecAuth, SecAuth)                                                \
    S(SecItem, C3SecItem, SecItem)                                                 \
    S(ExSecItem, ExSecItem, ExSecItem)                                             \
    S(C3Time, C3Time, Time)                                                        \
    S(DigitalSet, C3DigitalSet, DigitalSet)                                        \
    S(DigitalSetFull, DigitalSetFull, DigitalSetFull)                              \
    S(C3PtMaskedTag, C3PtMaskedTag, MaskedTagOnePt)                                \
    S(C3AmMaskedTag, C3AmMaskedTag, MaskedTagOneAm)                                \
    S(C3SpcMaskedTag, C3SpcMaskedTag, MaskedTagOneSpc)                             \
    S(C3StMaskedTag, C3StMaskedTag, MaskedTagOneSt)                                \
    S(C3CaMaskedTag, C3CaMaskedTag, MaskedTagOneCa)                                \
    S(C3TagQueryCondition, C3TagQueryCondition, TagQueryCondition)                 \
    S(MaskedTagsPt, MaskedTagsPt, MaskedTagsPt)                                    \
    S(MaskedTagsAm, MaskedTagsAm, MaskedTagsAm)                                    \
    S(MaskedTagsSpc, MaskedTagsSpc, MaskedTagsSpc)                                 \
    S(MaskedTagsSt, MaskedTagsSt, MaskedTagsSt)                                    \
    S(MaskedTagsCa, MaskedTagsCa, MaskedTagsCa)                                    \
    S(MaskedTagsCloud, MaskedTagsCloud, MaskedTagsCloud)                           \
    S(MaskedTagsBigData, MaskedTagsBigData, MaskedTagsBigData)                     \
    S(TagQueryTagsBasicInfoByNameIn, TagQueryTagsBasicInfoByNameIn, TagQueryTagsBasicInfoByNameIn) \
    S(TagQueryTagsCondIn, TagQueryTagsCondIn, TagQueryTagsCondIn)                  \
    S(TagQueryTagsCondOut, TagQueryTagsCondOut, TagQueryTagsCondOut)               \
    S(TagQueryTagsCommonPropIn, TagQueryTagsCommonPropIn, TagQueryTagsCommonPropIn) \
    S(TagQueryTagsCommonPropOut, TagQueryTagsCommonPropOut, TagQueryTagsCommonPropOut) \
    S(TagQueryAllTagsPropIn, TagQueryAllTagsPropIn, TagQueryAllTagsPropIn)         \
    S(TagUpdateTagNamesIn, TagUpdateTagNamesIn, TagUpdateTagNamesIn)               \
    S(QueryTagNameHistoryIn, TagQueryTagsNameHistroyIn, TagQueryTagNameHistoryIn)  \
    S(TagQueryFromResourcegroup, TagQueryFromResourcegroup, TagQueryFromResourcegroup) \
    S(TagQueryFromUser, TagQueryFromUser, TagQueryFromUser)                        \
    S(AlterReportQueryParam, AlterReportQueryParam, AlterReportQueryParam)

// L(stem, element type, list message): ProtoStemEncode / ProtoStemDecode
// carry a vector as one message whose repeated `member` holds the elements.
#define QD3PROTO_LIST_BODIES(L)                                                    \
    L(MultiUint32, uint32, VecUint32)                                              \
    L(MultiInt32, int32, VecInt32)                                                 \
    L(MultiDataNode, C3DataNode, VecDataNode)                                      \
    L(MultiCollector, C3Collector, VecCollector)                                   \
    L(MultiDevice, C3Device, VecDevice)                                            \
    L(MultiScanGroup, C3ScanGroup, VecScanGroup)                                   \
    L(MultiUser, C3SecUser, VecSecUser)                                            \
    L(MultiResourceGroup, C3SecResourceGroup, VecSecResourceGroup)                 \
    L(MultiResourceGroupToTag, C3SecResourceGroupToTag, VecSecResourceGroupToTag)  \
    L(MultiGroup, C3SecGroup, VecSecGroup)                                         \
    L(MultiTrust, C3SecTrust, VecSecTrust)                                         \
    L(MultiACRule, C3SecACRule, VecSecACRule)                                      \
    L(MultiAuthItem, C3SecAuth, VecSecAuth)                                        \
    L(MultiDigitalSet, C3DigitalSet, VecDigitalSet)                                \
    L(MultiDsStateInfo, C3DsStateInfo, VecDsStateInfo)                             \
    L(MultiC3PtMaskedTag, C3PtMaskedTag, VecMaskedTagOnePt)                        \
    L(MultiC3AmMaskedTag, C3AmMaskedTag, VecMaskedTagOneAm)                        \
    L(MultiC3SpcMaskedTag, C3SpcMaskedTag, VecMaskedTagOneSpc)                     \
    L(MultiC3StMaskedTag, C3StMaskedTag, VecMaskedTagOneSt)                        \
    L(MultiC3CaMaskedTag, C3CaMaskedTag, VecMaskedTagOneCa)                        \
    L(MultiC3CloudMaskedTag, C3CloudMaskedTag, VecMaskedTagOneCloud)               \
    L(MultiC3BigDataMaskedTag, C3BigDataMaskedTag, VecMaskedTagOneBigData)         \
    L(MultiIDWithError, IDWithError, VecIDWithError)                               \
    L(MultiTagBasicInfoWithError, TagBasicInfoWithError, VecTagBasicInfoWithError) \
    L(MultiC3FilterItem, C3FilterItem, VecFilterItem)                              \
    L(QueryTagNameHistoryOut, C3SecTagNameHistory, VecTagNameHistory)              \
    L(MultiC3AlterReport, C3AlterReport, VecAlterReport)

// ---- Operations ----
//
// O(code, operation, request, request stem, request type,
//   reply, reply stem, reply type, halves)
//
// request: NONE        header only; _1 (time-out, buf), _2 (buf, size) reads nothing
//          BODY        _1 (time-out, input, buf), _2 (buf, size, input)
//          USER_FIRST  _1 (time-out, user, input, buf), _2 (buf, size, user, input)
//          USER_LAST   _1 (time-out, user, input, buf), _2 (buf, size, input, user)
// reply:   RESULT      header only, val the result; _3 (result, buf), _4 (buf, size)
//          ID          SingleUint32 id on success, else header only;
//                      _3 (result, id, buf), _4 (buf, size, id)
//          BODY        the body on success, else header only;
//                      _3 (result, output, buf), _4 (buf, size, output)
//          ALWAYS      the body and val the result in every reply; as BODY
//          ALWAYS_BUF  as ALWAYS, but _3 (result, buf, output)
// halves:  ALL, NO_2, ONLY_1_2, ONLY_1_3, OWN_4 (_4 written by hand)
// An unused stem or type is `_`. The stems are those of the body codecs.
#define QD3PROTO_OPERATIONS(O)                                                                       \
    /* Alarm tags and alarm groups (the marks, 11 to 14, are written by hand) */                      \
    O(AM_ADD_TAGS, am3_add_tags, BODY, MultiC3AmMaskedTag, std::vector<C3AmMaskedTag>,                \
      BODY, MultiIDWithError, std::vector<IDWithError>, ALL)                                          \
    O(AM_MODIFY_TAGS_PROP, am3_modify_tags_prop, BODY, MultiC3AmMaskedTag, std::vector<C3AmMaskedTag>, \
      BODY, MultiInt32, std::vector<int32>, ALL)                                                      \
    O(AM_QUERY_TAG_PROP, am3_query_tag_prop, BODY, Uint32, uint32,                                    \
      BODY, C3AmMaskedTag, C3AmMaskedTag, ALL)                                                        \
    O(AM_QUERY_TAGS_COND, am3_query_specify_page_tags_cond, BODY, C3TagQueryCondition, C3TagQueryCondition, \
      BODY, MaskedTagsAm, MaskedTagsAm, ALL)                                                          \
    O(AM_ADD_GROUP, am3_add_group, BODY, AmGroup, C3AmGroup, ID, _, _, ALL)                           \
    O(AM_QUERY_GROUP_ID, am3_query_group_id, BODY, AmGroup, C3AmGroup, ID, _, _, ALL)                 \
    O(AM_DELETE_GROUP, am3_delete_group, BODY, Uint32, uint32, RESULT, _, _, ALL)                     \
    O(AM_MODIFY_GROUP, am3_modify_group, BODY, AmGroup, C3AmGroup, RESULT, _, _, ALL)                 \
    O(AM_QUERY_GROUP_PROPS, am3_query_group, BODY, Uint32, uint32, BODY, AmGroup, C3AmGroup, ALL)     \
    O(AM_QUERY_GROUP_CHILDREN, am3_query_group_child_items,                                           \
      BODY, QueryGroupChildCondition, QueryGroupChildCondition,                                       \
      BODY, MultiUint32, std::vector<uint32>, ALL)                                                    \
    O(AM_QUERY_GROUP_RELATED_DATANODES, am3_query_group_related_datanodes,                            \
      BODY, QueryGroupChildCondition, QueryGroupChildCondition,                                       \
      BODY, MultiUint32, std::vector<uint32>, ALL)                                                    \
    /* Calculated tags */                                                                             \
    O(CA_ADD_TAGS, ca3_add_tags, BODY, MultiC3CaMaskedTag, std::vector<C3CaMaskedTag>,                \
      BODY, MultiIDWithError, std::vector<IDWithError>, ALL)                                          \
    O(CA_MODIFY_TAGS_PROP, ca3_modify_tags_prop, BODY, MultiC3CaMaskedTag, std::vector<C3CaMaskedTag>, \
      BODY, MultiInt32, std::vector<int32>, ALL)                                                      \
    O(CA_QUERY_TAG_PROP, ca3_query_tag_prop, BODY, Uint32, uint32,                                    \
      BODY, C3CaMaskedTag, C3CaMaskedTag, ALL)                                                        \
    O(CA_QUERY_TAGS_COND, ca3_query_specify_page_tags_cond, BODY, C3TagQueryCondition, C3TagQueryCondition, \
      BODY, MaskedTagsCa, MaskedTagsCa, ALL)                                                          \
    /* Collectors, devices and scan groups */                                                         \
    O(CT_ADD_COLLECTOR, ct3_add_collector, BODY, Collector, C3Collector, ID, _, _, ALL)               \
    O(CT_DELETE_COLLECTOR, ct3_delete_collector, BODY, Uint32, uint32, RESULT, _, _, ALL)             \
    O(CT_QUERY_ALL_COLLECTORS, ct3_query_all_collectors, NONE, _, _,                                  \
      BODY, MultiCollector, std::vector<C3Collector>, ALL)                                            \
    O(CT_QUERY_COLLECTOR, ct3_query_collector, BODY, Uint32, uint32,                                  \
      BODY, Collector, C3Collector, ALL)                                                              \
    O(CT_QUERY_COLLECTOR_ID_BY_NAME, ct3_query_collector_id_by_name, BODY, String, std::string,       \
      ID, _, _, ALL)                                                                                  \
    O(CT_MODIFY_COLLECTOR, ct3_modify_collector, BODY, Collector, C3Collector, RESULT, _, _, ALL)     \
    O(CT_ADD_DEVICE, ct3_add_device, BODY, Device, C3Device, ID, _, _, ALL)                           \
    O(CT_DELETE_DEVICE, ct3_delete_device, BODY, Uint32, uint32, RESULT, _, _, ALL)                   \
    O(CT_QUERY_DEVICE, ct3_query_device, BODY, Uint32, uint32, BODY, Device, C3Device, ALL)           \
    O(CT_QUERY_DEVICE_ID_BY_NAME, ct3_query_device_id_by_name, BODY, Device, C3Device, ID, _, _, ALL) \
    O(CT_QUERY_DEVICES_OF_COLLECTOR, ct3_query_devices_of_collector, BODY, Uint32, uint32,            \
      BODY, MultiDevice, std::vector<C3Device>, ALL)                                                  \
    O(CT_MODIFY_DEVICE, ct3_modify_device, BODY, Device, C3Device, RESULT, _, _, ALL)                 \
    O(CT_ADD_SCAN_GROUP, ct3_add_scangroup, BODY, ScanGroup, C3ScanGroup, ID, _, _, ALL)              \
    O(CT_DELETE_SCAN_GROUP, ct3_delete_scangroup, BODY, Uint32, uint32, RESULT, _, _, ALL)            \
    O(CT_QUERY_SCAN_GROUP, ct3_query_scangroup, BODY, Uint32, uint32,                                 \
      BODY, ScanGroup, C3ScanGroup, ALL)                                                              \
    O(CT_QUERY_SCAN_GROUP_ID_BYB_NAME, ct3_query_scan_group_id_by_name, BODY, ScanGroup, C3ScanGroup, \
      ID, _, _, ALL)                                                                                  \
    O(CT_QUERY_SCAN_GROUPS_OF_DEVICE, ct3_query_scangroups_of_device, BODY, Uint32, uint32,           \
      BODY, MultiScanGroup, std::vector<C3ScanGroup>, ALL)                                            \
    O(CT_MODIFY_SCAN_GROUP, ct3_modify_scangroup, BODY, ScanGroup, C3ScanGroup, RESULT, _, _, ALL)    \
    /* Point tags, digital sets and collector reports */                                              \
    O(PT_ADD_TAGS, pt3_add_tags, BODY, MultiC3PtMaskedTag, std::vector<C3PtMaskedTag>,                \
      BODY, MultiIDWithError, std::vector<IDWithError>, ALL)                                          \
    O(PT_MODIFY_TAGS_PROP, pt3_modify_tags_prop, BODY, MultiC3PtMaskedTag, std::vector<C3PtMaskedTag>, \
      BODY, MultiInt32, std::vector<int32>, ALL)                                                      \
    O(PT_QUERY_TAG_PROP, pt3_query_tag_prop, BODY, Uint32, uint32,                                    \
      BODY, C3PtMaskedTag, C3PtMaskedTag, ALL)                                                        \
    O(PT_QUERY_TAGS_COND, pt3_query_specify_page_tags_cond, BODY, C3TagQueryCondition, C3TagQueryCondition, \
      BODY, MaskedTagsPt, MaskedTagsPt, ALL)                                                          \
    O(PT_ADD_DIGITALSET, pt3_add_digitalset, BODY, DigitalSet, C3DigitalSet, RESULT, _, _, ALL)       \
    O(PT_DELETE_DIGITALSET, pt3_delete_digitalset, BODY, String, std::string, RESULT, _, _, ALL)      \
    O(PT_MODIFY_DIGITALSET, pt3_modify_digitalset, BODY, DigitalSetFull, DigitalSetFull,              \
      RESULT, _, _, ALL)                                                                              \
    O(PT_QUERY_DIGITALSET_ALL_STATE_INFOS, pt3_query_digitalset_all_state_infos,                      \
      BODY, DigitalSet, C3DigitalSet, BODY, MultiDsStateInfo, std::vector<C3DsStateInfo>, ALL)        \
    O(PT_QUERY_ALL_DIGITALSETS, pt3_query_all_digitalsets, NONE, _, _,                                \
      BODY, MultiDigitalSet, std::vector<C3DigitalSet>, ALL)                                          \
    O(PT_GET_COLLECTOR_VERSION, pt3_get_collector_version, BODY, Uint32, uint32,                      \
      BODY, Uint32, uint32, ALL)                                                                      \
    O(PT_GET_COLLECTOR_ALTER_REPORT, pt3_get_collector_alter_report,                                  \
      BODY, AlterReportQueryParam, AlterReportQueryParam,                                             \
      BODY, MultiC3AlterReport, std::vector<C3AlterReport>, ALL)                                      \
    /* Security */                                                                                    \
    O(SC_LOGIN, sc3_login, BODY, MultiString, std::vector<std::string>, RESULT, _, _, ALL)            \
    O(SC_MODIFY_PASSWORD, sc3_modify_password, BODY, MultiString, std::vector<std::string>,           \
      RESULT, _, _, ALL)                                                                              \
    O(SC_RESET_PASSWORD, sc3_reset_password, BODY, MultiString, std::vector<std::string>,             \
      RESULT, _, _, ALL)                                                                              \
    O(SC_ADD_USER, sc3_add_user, BODY, User, C3SecUser, RESULT, _, _, ALL)                            \
    O(SC_DELETE_USER, sc3_delete_user, BODY, String, std::string, RESULT, _, _, ALL)                  \
    O(SC_ADD_GROUP, sc3_add_group, BODY, Group, C3SecGroup, RESULT, _, _, ALL)                        \
    O(SC_DELETE_GROUP, sc3_delete_group, BODY, String, std::string, RESULT, _, _, ALL)                \
    O(SC_ADD_USER_TO_GROUP, sc3_add_user_to_group, BODY, MultiString, std::vector<std::string>,       \
      RESULT, _, _, ALL)                                                                              \
    O(SC_DELETE_USER_FROM_GROUP, sc3_delete_user_from_group, BODY, MultiString,                       \
      std::vector<std::string>, RESULT, _, _, ALL)                                                    \
    O(SC_MODIFY_USER_DESC, sc3_modify_user_desc, BODY, MultiString, std::vector<std::string>,         \
      RESULT, _, _, ALL)                                                                              \
    O(SC_MODIFY_GROUP_DESC, sc3_modify_group_desc, BODY, MultiString, std::vector<std::string>,       \
      RESULT, _, _, ALL)                                                                              \
    O(SC_QUERY_ALL_USERS, sc3_query_all_users, NONE, _, _,                                            \
      BODY, MultiUser, std::vector<C3SecUser>, ALL)                                                   \
    O(SC_QUERY_MEMBERS_OF_GROUP, sc3_query_members_of_group, BODY, String, std::string,               \
      BODY, MultiUser, std::vector<C3SecUser>, ALL)                                                   \
    O(SC_QUERY_ALL_GROUPS, sc3_query_all_groups, NONE, _, _,                                          \
      BODY, MultiGroup, std::vector<C3SecGroup>, ALL)                                                 \
    O(SC_QUERY_GROUPS_OF_USER, sc3_query_groups_of_user, BODY, String, std::string,                   \
      BODY, MultiGroup, std::vector<C3SecGroup>, ALL)                                                 \
    O(SC_QUERRY_MANAGE_SECURITY, sc3_query_manage_security, BODY, Uint32, int,                        \
      BODY, SecItem, C3SecItem, ALL)                                                                  \
    O(SC_MODIFY_MANAGE_SECURITY, sc3_modify_manage_security, BODY, ExSecItem, ExSecItem,              \
      RESULT, _, _, ALL)                                                                              \
    O(SC_QUERY_ALL_TRUSTS, sc3_query_all_trusts, NONE, _, _,                                          \
      BODY, MultiTrust, std::vector<C3SecTrust>, ALL)                                                 \
    O(SC_ADD_TRUST, sc3_add_trust, BODY, Trust, C3SecTrust, RESULT, _, _, ALL)                        \
    O(SC_DELETE_TRUST, sc3_delete_trust, BODY, String, std::string, RESULT, _, _, ALL)                \
    O(SC_QUERY_CURRENT_USER_NAME, sc3_query_current_user_name, NONE, _, _,                            \
      BODY, String, std::string, ALL)                                                                 \
    O(SC_ADD_AUTH_ITEM, sc3_add_auth_item, BODY, AuthItem, C3SecAuth, RESULT, _, _, ALL)              \
    O(SC_DELETE_AUTH_ITEM, sc3_delete_auth_item, BODY, String, std::string, RESULT, _, _, ALL)        \
    O(SC_MODIFY_AUTH_ITEM, sc3_modify_auth_item, BODY, AuthItem, C3SecAuth, RESULT, _, _, ALL)        \
    O(SC_ADD_AUTH_ITEM_TO_GROUP, sc3_add_auth_item_to_group, BODY, MultiString,                       \
      std::vector<std::string>, RESULT, _, _, ALL)                                                    \
    O(SC_DELETE_AUTH_ITEM_FROM_GROUP, sc3_delete_auth_item_from_group, BODY, MultiString,             \
      std::vector<std::string>, RESULT, _, _, ALL)                                                    \
    O(SC_QUERY_ALL_AUTH_ITEMS, sc3_query_all_auth_items, NONE, _, _,                                  \
      BODY, MultiAuthItem, std::vector<C3SecAuth>, ALL)                                               \
    O(SC_QUERY_AUTH_ITEMS_OF_GROUP, sc3_query_auth_items_of_group, BODY, String, std::string,         \
      BODY, MultiAuthItem, std::vector<C3SecAuth>, ALL)                                               \
    O(SC_QUERY_GROUPS_OF_AUTH_ITEM, sc3_query_groups_of_auth_item, BODY, String, std::string,         \
      BODY, MultiGroup, std::vector<C3SecGroup>, ALL)                                                 \
    O(SC_QUERY_AUTH_OF_USER, sc3_query_auth_of_user, BODY, MultiString, std::vector<std::string>,     \
      BODY, Uint32, int, OWN_4)                                                                       \
    O(SC_ADD_RESOURCE_GROUP, sc3_add_resource_group, BODY, ResourceGroup, C3SecResourceGroup,         \
      RESULT, _, _, ALL)                                                                              \
    O(SC_DELETE_RESOURCE_GROUP, sc3_delete_resource_group, BODY, String, std::string,                 \
      RESULT, _, _, ALL)                                                                              \
    O(SC_MODIFY_RESOURCE_GROUP, sc3_modify_resource_group, BODY, ResourceGroup, C3SecResourceGroup,   \
      RESULT, _, _, ALL)                                                                              \
    O(SC_QUERY_ALL_RESOURCE_GROUPS, sc3_query_all_resource_groups, NONE, _, _,                        \
      BODY, MultiResourceGroup, std::vector<C3SecResourceGroup>, ALL)                                 \
    O(SC_ADD_RESOURCE_GROUP_TO_GROUP, sc3_add_resource_group_to_group, BODY, MultiString,             \
      std::vector<std::string>, RESULT, _, _, ALL)                                                    \
    O(SC_DELETE_RESOURCE_GROUP_FROM_GROUP, sc3_delete_resource_group_from_group, BODY, MultiString,   \
      std::vector<std::string>, RESULT, _, _, ALL)                                                    \
    O(SC_QUERY_RESOURCE_GROUPS_OF_GROUP, sc3_query_resource_groups_of_group, BODY, String,            \
      std::string, BODY, MultiResourceGroup, std::vector<C3SecResourceGroup>, ALL)                    \
    O(SC_QUERY_GROUPS_OF_RESOURCE_GROUP, sc3_query_groups_of_resource_group, BODY, String,            \
      std::string, BODY, MultiGroup, std::vector<C3SecGroup>, ALL)                                    \
    O(SC_ADD_RESOURCE_GROUPS_TO_TAGS, sc3_add_resource_groups_to_tags,                                \
      BODY, MultiResourceGroupToTag, std::vector<C3SecResourceGroupToTag>,                            \
      ALWAYS_BUF, MultiInt32, std::vector<int32>, ALL)                                                \
    O(SC_UPDATE_RESOURCE_GROUPS_TO_TAGS, sc3_update_resource_groups_to_tags,                          \
      BODY, MultiResourceGroupToTag, std::vector<C3SecResourceGroupToTag>,                            \
      ALWAYS_BUF, MultiInt32, std::vector<int32>, ALL)                                                \
    O(SC_DELETE_RESOURCE_GROUPS_FROM_TAGS, sc3_delete_resource_groups_from_tags,                      \
      BODY, MultiResourceGroupToTag, std::vector<C3SecResourceGroupToTag>,                            \
      ALWAYS_BUF, MultiInt32, std::vector<int32>, ALL)                                                \
    O(SC_QUERY_RESOURCE_GROUPS_OF_TAG, sc3_query_resource_groups_of_tag, BODY, Uint32, uint32,        \
      BODY, MultiResourceGroup, std::vector<C3SecResourceGroup>, ALL)                                 \
    O(SC_QUERY_TAGS_OF_RESOURCE_GROUP, sc3_query_tags_of_resource_group,                              \
      BODY, TagQueryFromResourcegroup, TagQueryFromResourcegroup,                                     \
      BODY, MultiUint32, std::vector<uint32>, ALL)                                                    \
    O(SC_QUERY_TAGS_OF_USER, sc3_query_tags_of_user, BODY, TagQueryFromUser, TagQueryFromUser,        \
      BODY, MultiUint32, std::vector<uint32>, ALL)                                                    \
    O(SC_QUERY_ALL_AC_RULES, sc3_query_all_ac_rules, NONE, _, _,                                      \
      BODY, MultiACRule, std::vector<C3SecACRule>, ALL)                                               \
    O(SC_ADD_AC_RULE, sc3_add_ac_rule, BODY, ACRule, C3SecACRule, RESULT, _, _, ALL)                  \
    O(SC_DELETE_AC_RULE, sc3_delete_ac_rule, BODY, String, std::string, RESULT, _, _, ALL)            \
    /* SPC tags */                                                                                    \
    O(SPC_ADD_TAGS, spc3_add_tags, BODY, MultiC3SpcMaskedTag, std::vector<C3SpcMaskedTag>,            \
      BODY, MultiIDWithError, std::vector<IDWithError>, ALL)                                          \
    O(SPC_MODIFY_TAGS_PROP, spc3_modify_tags_prop, BODY, MultiC3SpcMaskedTag,                         \
      std::vector<C3SpcMaskedTag>, BODY, MultiInt32, std::vector<int32>, ALL)                         \
    O(SPC_QUERY_TAG_PROP, spc3_query_tag_prop, BODY, Uint32, uint32,                                  \
      BODY, C3SpcMaskedTag, C3SpcMaskedTag, ALL)                                                      \
    O(SPC_QUERY_TAGS_COND, spc3_query_specify_page_tags_cond, BODY, C3TagQueryCondition,              \
      C3TagQueryCondition, BODY, MaskedTagsSpc, MaskedTagsSpc, ALL)                                   \
    /* Statistics tags */                                                                             \
    O(ST_ADD_TAGS, st3_add_tags, BODY, MultiC3StMaskedTag, std::vector<C3StMaskedTag>,                \
      BODY, MultiIDWithError, std::vector<IDWithError>, ALL)                                          \
    O(ST_MODIFY_TAGS_PROP, st3_modify_tags_prop, BODY, MultiC3StMaskedTag, std::vector<C3StMaskedTag>, \
      BODY, MultiInt32, std::vector<int32>, ALL)                                                      \
    O(ST_QUERY_TAG_PROP, st3_query_tag_prop, BODY, Uint32, uint32,                                    \
      BODY, C3StMaskedTag, C3StMaskedTag, ALL)                                                        \
    O(ST_QUERY_TAGS_COND, st3_query_specify_page_tags_cond, BODY, C3TagQueryCondition,                \
      C3TagQueryCondition, BODY, MaskedTagsSt, MaskedTagsSt, ALL)                                     \
    /* Tags of every class */                                                                         \
    O(TAG_DELETE_TAGS, tag3_delete_tags, BODY, MultiUint32, std::vector<uint32>,                      \
      BODY, MultiInt32, std::vector<int32>, ALL)                                                      \
    O(TAG_QUERY_TAG_NUM_COND, tag3_query_tag_num_cond, BODY, MultiC3FilterItem,                       \
      std::vector<C3FilterItem>, BODY, Int32, int32, ALL)                                             \
    O(TAG_QUERY_TAGS_BASIC_INFO_BY_NAME, tag3_query_tags_basic_info_by_name,                          \
      BODY, TagQueryTagsBasicInfoByNameIn, TagQueryTagsBasicInfoByNameIn,                             \
      BODY, MultiTagBasicInfoWithError, std::vector<TagBasicInfoWithError>, ALL)                      \
    O(TAG_QUERY_TAGS_COND, tag3_query_specify_page_tags_cond, BODY, TagQueryTagsCondIn,               \
      TagQueryTagsCondIn, BODY, TagQueryTagsCondOut, TagQueryTagsCondOut, ALL)                        \
    O(TAG_QUERY_TAGS_COMMON_PROP, tag3_query_tags_common_prop, BODY, TagQueryTagsCommonPropIn,        \
      TagQueryTagsCommonPropIn, BODY, TagQueryTagsCommonPropOut, TagQueryTagsCommonPropOut, ALL)      \
    /* 355's reply is read with 353's _4, 356's with 153's _4 */                                      \
    O(TAG_QUERY_ALL_TAGS_PROP, tag3_query_all_tags_prop, BODY, TagQueryAllTagsPropIn,                 \
      TagQueryAllTagsPropIn, BODY, TagQueryTagsCondOut, TagQueryTagsCondOut, ONLY_1_2)                \
    O(TAG_QUERY_ALL_TAGS_PROP_EX, tag3_query_all_tags_prop_ex, BODY, TagQueryAllTagsPropIn,           \
      TagQueryAllTagsPropIn, BODY, MaskedTagsPt, MaskedTagsPt, ONLY_1_3)                              \
    O(TAG_UPDATE_TAG_NAMES, tag3_update_tagnames, BODY, TagUpdateTagNamesIn, TagUpdateTagNamesIn,     \
      ALWAYS_BUF, MultiInt32, std::vector<int32>, ALL)                                                \
    O(TAG_QUERY_TAG_NUM_COND_ACCESS, tag3_query_tag_num_cond_access,                                  \
      USER_FIRST, MultiC3FilterItemAccess, std::vector<C3FilterItem>, BODY, Int32, int32, ALL)        \
    O(TAG_QUERY_TAGS_COND_ACCESS, tag3_query_specify_page_tags_cond_access,                           \
      USER_LAST, TagQueryTagsCondInAccess, TagQueryTagsCondIn,                                        \
      BODY, TagQueryTagsCondOut, TagQueryTagsCondOut, ALL)                                            \
    O(TAG_QUERY_TAG_NAMES_HISTORY, tag3_query_tagnames_history,                                       \
      BODY, QueryTagNameHistoryIn, TagQueryTagsNameHistroyIn,                                         \
      BODY, QueryTagNameHistoryOut, std::vector<C3SecTagNameHistory>, ALL)                            \
    /* Utility, config centre and configuration backup */                                             \
    O(UT_GET_SERVER_MS_TIME, ut3_get_server_ms_time, NONE, _, _, ALWAYS, C3Time, C3Time, ALL)         \
    O(UT_QUERY_ALL_DATANODES, ut3_query_all_datanodes, NONE, _, _,                                    \
      BODY, MultiDataNode, std::vector<C3DataNode>, ALL)                                              \
    O(UT_ADD_DATANODE, ut3_add_datanode, BODY, DataNode, C3DataNode, ID, _, _, ALL)                   \
    O(UT_MODIFY_DATANODE, ut3_modify_datanode, BODY, DataNode, C3DataNode, RESULT, _, _, ALL)         \
    O(UT_QUERY_DATANODE, ut3_query_datanode, BODY, Uint32, uint32, BODY, DataNode, C3DataNode, ALL)   \
    O(UT_QUERY_DATANODE_ID_BY_NAME, ut3_query_datanode_id_by_name, BODY, String, std::string,         \
      ID, _, _, ALL)                                                                                  \
    O(UT_DELETE_DATANODE, ut3_delete_datanode, BODY, Uint32, uint32, RESULT, _, _, ALL)               \
    O(CC_CMD, cc3_cmd, BODY, String, std::string, BODY, String, std::string, ALL)                     \
    O(CC_QUERY_RY_STATUS, cc3_query_ry_status, NONE, _, _, BODY, Int32, int32, NO_2)                  \
    O(CC_RY_SQL, cc3_ry_sql, BODY, String, std::string, RESULT, _, _, ALL)                            \
    O(CS_BACKUP_CONFIG_FILE, cs3_backup_config_file, NONE, _, _, BODY, Buffer, Buffer, ALL)           \
    /* Cloud sync and big-data sync */                                                                \
    O(CLOUD_QEL_ADD_TAGS, cloud_add_tags, BODY, MultiC3CloudMaskedTag, std::vector<C3CloudMaskedTag>, \
      ALWAYS, MultiInt32, std::vector<int32>, ALL)                                                    \
    O(CLOUD_QEL_DELETE_TAGS, cloud_delete_tags, BODY, MultiString, std::vector<std::string>,          \
      BODY, MultiInt32, std::vector<int32>, ALL)                                                      \
    O(CLOUD_QEL_QUERY_TAGS_COND, cloud_query_specify_page_tags_cond, BODY, C3TagQueryCondition,       \
      C3TagQueryCondition, BODY, MaskedTagsCloud, MaskedTagsCloud, ALL)                               \
    O(BIG_DATA_QEL_ADD_TAGS, big_data_add_tags, BODY, MultiC3BigDataMaskedTag,                        \
      std::vector<C3BigDataMaskedTag>, ALWAYS, MultiInt32, std::vector<int32>, ALL)                   \
    O(BIG_DATA_QEL_DELETE_TAGS, big_data_delete_tags, BODY, MultiString, std::vector<std::string>,    \
      BODY, MultiInt32, std::vector<int32>, ALL)                                                      \
    O(BIG_DATA_QEL_QUERY_TAGS_COND, big_data_query_specify_page_tags_cond, BODY, C3TagQueryCondition, \
      C3TagQueryCondition, BODY, MaskedTagsBigData, MaskedTagsBigData, ALL)                           \
    O(BIG_DATA_QEL_MODIFY_TAGS_PROP, big_data_modify_tags_prop, BODY, MultiC3BigDataMaskedTag,        \
      std::vector<C3BigDataMaskedTag>, BODY, MultiInt32, std::vector<int32>, ALL)

// Which of _2, _3 and _4 an operation has (_1 it always has).
#define QD3PROTO_HAS_2_ALL(x) x
// The tail of each selector's name, after the digit, is one word of the halves column, so pasting
// that word onto QD3PROTO_HAS_3_ picks either a macro that hands its argument back or one that
// drops it. For AM_ADD_GROUP the word is ALL, which gives QD3PROTO_HAS_3_ALL(x) and keeps _3, the
// reply writer with the parameters (result, id, buf). The words must match the column letter for
// letter: a misspelt one names no macro, so the preprocessor would leave it in the output as an
// ordinary identifier with its argument in brackets, and the compiler would see that text.
#define QD3PROTO_HAS_3_ALL(x) x
// With this the ALL word is complete: together the three selectors keep _2, _3 and _4, so
// CT_DELETE_DEVICE, for example, gets a request reader, a reply writer and a reply reader besides
// its _1. There is one parameter, so the text passed in must have no comma outside round brackets.
// Commas in a parameter list are shielded, but angle brackets and braces shield nothing: a
// template type with two arguments, or a braced initialiser, would be split into two macro
// arguments and fail to expand. The vector types in the rows have a single argument and pass.
#define QD3PROTO_HAS_4_ALL(x) x
// An empty replacement makes the argument vanish, so no declaration or definition of _2 comes out
// when the text is wrapped in this selector. The one row with this word is CC_QUERY_RY_STATUS. Its
// request is NONE, but that is not what drops _2: other header-only requests, such as
// CT_QUERY_ALL_COLLECTORS, carry ALL and keep a _2 that reads nothing. The choice rests on the
// halves word alone, so changing a row's request kind leaves the set of generated functions as it
// was.
#define QD3PROTO_HAS_2_NO_2(x)
// CC_QUERY_RY_STATUS still writes its reply: the row says BODY with the stem Int32, so _3 takes
// (result, output, buf) and puts the int32 in the message on success, the header alone otherwise.
// The digit in the word NO_2 names the function left out, while the digit before it in the macro's
// name is the function asked about, so QD3PROTO_HAS_3_NO_2 reads as "has _3, for a row without
// _2". Keep the two apart when adding a word.
#define QD3PROTO_HAS_3_NO_2(x) x
// The reply reader stays too, so _3 and _4 of this row remain a matched pair over the same Int32
// body and a change of the reply stem or type in the row reaches both at once. That is the benefit
// of keeping a row in the table even when one of its functions is dropped: the remaining ones
// still take their types from a single place.
#define QD3PROTO_HAS_4_NO_2(x) x
// Words starting with ONLY list what is kept instead of what is left out, and the 1 in them is
// there for the reader, since _1 has no selector and is produced for every row. The sole row here
// is TAG_QUERY_ALL_TAGS_PROP, which gets both request functions: _1 writes a TagQueryAllTagsPropIn
// after the time-out, and _2 reads it back from (buf, size).
#define QD3PROTO_HAS_2_ONLY_1_2(x) x
// No reply writer is generated under the name of TAG_QUERY_ALL_TAGS_PROP. Its row still fills in
// the reply columns with TagQueryTagsCondOut, which records the reply's form, but with _3 and _4
// both dropped no generated function of this row works from them. Editing those columns alone
// therefore changes no codec; the body is shaped by the row whose functions handle it,
// TAG_QUERY_TAGS_COND, which has the same reply stem and type.
#define QD3PROTO_HAS_3_ONLY_1_2(x)
// The reply can be read by another operation's _4 because both rows name the same body,
// TagQueryTagsCondOut, and the same reply kind, BODY, so the parameters (buf, size, output) and
// the decoding agree. This ties the rows together: giving TAG_QUERY_TAGS_COND another reply type
// or kind would also change how the answer to TAG_QUERY_ALL_TAGS_PROP is read. If the two must
// differ, this row needs a reader of its own, and with it another halves word.
#define QD3PROTO_HAS_4_ONLY_1_2(x)
// TAG_QUERY_ALL_TAGS_PROP_EX is the one row with this word. Its request has the same stem and type
// as that of TAG_QUERY_ALL_TAGS_PROP, namely TagQueryAllTagsPropIn, and the _2 for that body is
// the one generated from the other row. A change to the request in one of the two rows should be
// made in both, or the _1 of this operation would write a body that the shared form no longer
// describes.
#define QD3PROTO_HAS_2_ONLY_1_3(x)
// This is where the two all-properties queries part: the _EX operation keeps its own reply writer,
// because its answer is a MaskedTagsPt and not the TagQueryTagsCondOut of the plain query. As the
// reply kind is BODY, _3 takes (result, output, buf) and adds the body only on success, so a
// caller passes an output object in every case but it reaches the buffer only when the result is a
// success.
#define QD3PROTO_HAS_3_ONLY_1_3(x) x
// The reader is dropped because PT_QUERY_TAGS_COND has the same reply, BODY with MaskedTagsPt, and
// its _4 serves for both. The _3 kept for this word and that _4 thus form a pair across two rows:
// the writer takes its body from the _EX row and the reader from the PT row. Changing the reply in
// just one of them would still compile as far as the table goes, yet the two ends would then
// disagree about the bytes.
#define QD3PROTO_HAS_4_ONLY_1_3(x)
// OWN_4 differs from the other words in that the function it leaves out does exist, written by
// hand, so the operation still has all four. The row is SC_QUERY_AUTH_OF_USER. Its request is a
// plain MultiString body and needs nothing special, so _2 comes from the table like _1, and only
// the reading of the reply stands apart.
#define QD3PROTO_HAS_2_OWN_4(x) x
// The writer follows the row as usual: the reply kind is BODY, the stem Uint32 and the value type
// int, so _3 takes (result, output, buf) with an int that is carried by the unsigned codec. The
// handwritten _4 has to read what this generated _3 writes, and nothing in the table checks that.
// A change of the reply columns here alters the writer alone, so the handwritten reader must be
// changed in the same step.
#define QD3PROTO_HAS_3_OWN_4(x) x
// This must stay empty for as long as the handwritten _4 exists. Were it to yield x, the table
// would produce a second _4 for the authority query, and with the same parameters the compiler or
// linker would reject the duplicate definition. To add a further halves word, define all three
// selectors for it, as is done for each of the five words here: with one left out, that function's
// text would be neither kept nor dropped but left wrapped in an unknown name. Extend the list of
// words above the operations table as well.
#define QD3PROTO_HAS_4_OWN_4(x)

#endif
