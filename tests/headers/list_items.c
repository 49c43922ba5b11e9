/* Every call of TarnAPI.h that hands out a result set, stepped the way its
 * comment says: LIST(call, item record) opens the set with the call, steps
 * it into an item of the record its comment names and releases it.
 * check-list-items.py checks that this file covers every such call and that
 * the comment of each names the record used here; the compiler checks the
 * calls against their declarations. */
#include <stddef.h>
#include <string.h>

#include "TarnAPI.h"

/* Builds one open, step and release loop for each query, pairing it with the record type its items
   are read into. list_every_result_set prepares cleared arguments and hands each query to LIST as
   an expression, evaluated once inside the macro's own block. Stepping stops at the first code
   other than 0, whether that is the end or an error, and the handle is then freed; if the query
   itself fails, both are skipped. */
#define LIST(call, Item)                                   \
    do {                                                   \
        QD3HANDLE h = NULL;                                \
        Item item;                                         \
        memset(&item, 0, sizeof item);                     \
        if ((call) == 0) {                                 \
            while (ut3_get_item_step(h, &item) == 0) {     \
            }                                              \
            ut3_free_handle(h);                            \
        }                                                  \
    } while (0)

/* An earlier prototype keeps compilers quiet that are set to warn about external functions defined
   without one. */
void list_every_result_set(void);

void list_every_result_set(void)
{
    QD3FilterItemSet set;
    QD3PageQueryTagParam page;
    QD3Mask mask;
    QD3AlarmQuery am;
    QD3SPCQuery spc;
    QD3DigitalSet ds;
    /* Serves both forms of query: ids[0] where one tag is wanted, and the array with a count of 1
       where several are. */
    uint32 ids[1] = {QD3_TAG_ID(1, 1)};
    /* Locals start with indeterminate values and the queries receive their addresses, so each
       structure is cleared first. */
    memset(&set, 0, sizeof set);
    memset(&page, 0, sizeof page);
    memset(&mask, 0, sizeof mask);
    memset(&am, 0, sizeof am);
    memset(&spc, 0, sizeof spc);
    memset(&ds, 0, sizeof ds);

    /* The h in the argument is the handle declared inside LIST, not a variable of this function.
       Renaming it in the macro would break each of these lines. */
    LIST(ut3_query_all_datanodes(&h), QD3DataNode);

    LIST(tag3_query_specify_page_tags_cond(1, &page, &h), QD3CommTagProp);
    LIST(tag3_query_specify_page_tags_cond_access("admin", 1, &page, &h), QD3CommTagProp);
    LIST(tag3_query_tags_cond(1, &set, 0, &h), QD3CommTagProp);
    LIST(tag3_query_tagnames_history(&h), QD3TagNameHistory);

    /* Within a family the paged query and the condition query yield the same record, so the two
       lines of a pair must change together. */
    LIST(pt3_query_specify_page_tags_cond(&page, &h), QD3PtTagProp);
    LIST(pt3_query_tags_cond(&set, &mask, &h), QD3PtTagProp);
    LIST(am3_query_specify_page_tags_cond(&page, &h), QD3AlarmTagProp);
    LIST(am3_query_tags_cond(&set, &mask, &h), QD3AlarmTagProp);
    LIST(spc3_query_specify_page_tags_cond(&page, &h), QD3SpcTagProp);
    LIST(spc3_query_tags_cond(&set, &mask, &h), QD3SpcTagProp);
    LIST(st3_query_specify_page_tags_cond(&page, &h), QD3StatsTagProp);
    LIST(st3_query_tags_cond(&set, &mask, &h), QD3StatsTagProp);
    LIST(ca3_query_specify_page_tags_cond(&page, &h), QD3CalcTagProp);
    LIST(ca3_query_tags_cond(&set, &mask, &h), QD3CalcTagProp);

    /* One function gives two record types, chosen by its first argument. Items of every type go
       through the same step call, so a wrong pairing here would not be caught by the compiler. */
    LIST(cloud_query_tags_cond(QD3_CLOUD_QEL, &set, &mask, &h), QD3CloudTagProp);
    LIST(cloud_query_tags_cond(QD3_CLOUD_ORRA, &set, &mask, &h), QD3BigDataTagProp);

    LIST(pt3_query_digitalset_all_state_infos(&ds, &h), QD3DsStateInfo);
    LIST(pt3_query_all_digitalsets(&h), QD3DigitalSet);

    LIST(am3_query_tag_records(ids[0], &am, -1, &h), QD3AlarmRecord);
    /* The count has to match the length of ids, which is 1. */
    LIST(am3_query_tags_all_records(1, ids, &am, -1, &h), QD3AlarmRecord);
    LIST(am3_query_group_records(1, &am, -1, &h), QD3AlarmRecord);
    LIST(spc3_query_tag_records(ids[0], &spc, -1, &h), QD3SpcRecord);
    LIST(spc3_query_tags_all_records(1, ids, &spc, -1, &h), QD3SpcRecord);
    LIST(spc3_query_group_records(1, &spc, -1, &h), QD3SpcRecord);

    LIST(ct3_query_all_collectors(&h), QD3Collector);
    LIST(ct3_query_devices_of_collector(1, &h), QD3Device);
    LIST(ct3_query_scan_groups_of_device(1, &h), QD3ScanGroup);
    LIST(pt3_get_collector_alter_report(1, 0, 1, &h), QD3AlterationReport);

    /* The items here are bare uint32 values rather than records; LIST clears and steps them the
       same way, since it relies only on the type's size and address. */
    LIST(am3_query_group_child_tags(1, &h), uint32);
    LIST(am3_query_group_child_groups(1, &h), uint32);
    LIST(spc3_query_group_child_tags(1, &h), uint32);

    LIST(sc3_query_all_users(&h), QD3SecUser);
    LIST(sc3_query_all_groups(&h), QD3SecGroup);
    /* The record follows what is returned, not what is asked about: the members of a group are
       users, while the groups of a user are groups. */
    LIST(sc3_query_members_of_group("operators", &h), QD3SecUser);
    LIST(sc3_query_groups_of_user("admin", &h), QD3SecGroup);
    LIST(sc3_query_all_trusts(&h), QD3SecTrust);
    LIST(sc3_query_all_ac_rules(&h), QD3SecACRule);
    LIST(sc3_query_all_resource_groups(&h), QD3SecResourceGroup);
    LIST(sc3_query_resource_groups_of_group("operators", &h), QD3SecResourceGroup);
    LIST(sc3_query_groups_of_resource_group("area1", &h), QD3SecGroup);
    LIST(sc3_query_resource_groups_of_tag(ids[0], &h), QD3SecResourceGroup);
    LIST(sc3_query_tags_of_resource_group("area1", &h), uint32);
    LIST(sc3_query_tags_of_user("admin", &h), uint32);
    LIST(sc3_query_all_auth_items(&h), QD3SecAuthItem);
    LIST(sc3_query_auth_items_of_group("operators", &h), QD3SecAuthItem);
    LIST(sc3_query_groups_of_auth_item("write", &h), QD3SecGroup);
}
