// Point tags on a data node: the page functions behind the tag-search and
// change-history iterators, the change-history iterator, and the reply
// readers, kept apart from the exchanges so that tests and fuzzers reach
// them directly.
#ifndef QD_QDAPIPT_H
#define QD_QDAPIPT_H

#include <functional>

#include "AdminFrame.h"
#include "QDIterator.h"
#include "data_types.h"
#include "qdAPI.h"
#include "velora.h"

// ---- page functions (the iterators' fetches) -------------------------------
// On entry *pCount (*pTagNum) is the number of items wanted; on success it is
// the number delivered and the start id (index) is where the next page
// begins. Otherwise the outputs are unusable.

// Command 13: tags matching the conditions, from tag id *pStartID.
int32 pt_query_tags_cond_in(QDHANDLE hServer, QueryTagPropItem* pQueryItem, int32 nQueryItemCount, uint32* pStartID,
                            int32* pTagCount, TagProp* tags, int64 nPropMask);
// Command 14: the same from the *pStartIndex-th matching tag; 0 conditions allowed.
int32 pt_query_specify_page_tags_cond_in(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int32 nQueryItemNum,
                                         uint32* pStartIndex, int32* pTagNum, TagProp* tags, int64 nPropMask);
// Command 205: tags of the classes of nTagClassMask, with their class.
int32 tag_query_tags_cond_in(QDHANDLE hServer, int64 nTagClassMask, QueryTagPropItem* pQueryItems,
                             int32 nQueryItemCount, uint32* pStartID, int32* pTagCount, TagBaseProp* tags,
                             int64 nPropMask);
// Command 215: configuration changes of a collector between two times.
int32 pt_get_collector_change_his_in(QDHANDLE hServer, uint32* pStartID, QDChangeHis* pItems, int32* pCount,
                                     uint32 nCollectorID, int32 nStartTime, int32 nEndTime);

// Change history of one collector, paged by change id.
class CQueryChangeHisIT : public CIterator<QDChangeHis> {
public:
    CQueryChangeHisIT(QDHANDLE hServer, uint32 nCollectorID, int32 nStartTime, int32 nEndTime)
        : m_nCollectorID(nCollectorID), m_nStartTime(nStartTime), m_nEndTime(nEndTime)
    {
        m_serverID = hServer;
    }
    int32 GetItemsFromSrv(int32* pCount) override;

    uint32 m_nCollectorID;
    int32 m_nStartTime;
    int32 m_nEndTime;
};

namespace qd_api_pt {

// Highest property number of a point-tag search condition.
const uint8 kPtPropMax = 15;
// Every field of a property block except bDelete.
const int64 kFullBlockMask = 0x3FF7;
// Room for one name in a reply, UTF-8 with its NUL.
const int32 kNameUtf8 = 256;

// Records a tag's type in the connection's cache: 0 or the cache's code.
using TypeSink = std::function<int32(uint32 nTagID, uint8 nTagType)>;

// Reads the fields of a property block that nPropMask selects, in block
// order; nTagClass only when bClass, bDelete never. A name of 1..256 bytes
// within the reply is converted into szTagName; every short field and every
// other name length gives 119613.
int32 read_prop_block(char*& p, int32& nLeft, int64 nPropMask, bool bClass, TagProp& tag);
int32 read_prop_block(char*& p, int32& nLeft, int64 nPropMask, bool bClass, TagBaseProp& tag);

// 15: code, then u32 id and u8 type (119613 when short).
int32 read_tagid_reply(const char* pReply, int32 nReply, uint32* pTagID, uint8* pTagType);
// 195 and 204: code; then per item, until exactly 4 bytes are left, i32 code
// and on 0 the item's fields (195: u32 id, u8 type; 204: u32 id, u8 type, u8
// class), whose type goes to `sink`. 119613 when short.
int32 read_tagids_reply(const char* pReply, int32 nReply, int32 nTagNum, uint32* pTagIDs, int32* pErrCodes,
                        const TypeSink& sink);
int32 read_basic_info_reply(const char* pReply, int32 nReply, int32 nTagNum, QDTagbasicInfo* pInfos,
                            int32* pErrCodes, const TypeSink& sink);
// 16: code, then the full block (nTagClass included) with nothing after it.
int32 read_tag_prop_reply(const char* pReply, int32 nReply, TagProp& tag);
// 139: code, then the new tag's u32 id (116201 when short).
int32 read_add_tag_reply(const char* pReply, int32 nReply, uint32* pTagID);
// 172: code, then per tag still at 0 its u32 id and i32 code (116201 when short).
int32 read_add_tags_reply(const char* pReply, int32 nReply, int32 nTagNum, int32* pTagIDs, int32* pErrCodes);
// 18: code, then an i32 count that is not negative (116201 short, 116202 negative).
int32 read_tag_count_reply(const char* pReply, int32 nReply, int32* pTagNum);
// 213: code, then the u32 total (116201 when short).
int32 read_tag_number_reply(const char* pReply, int32 nReply, uint32* pTagNum);
// 206: code, then per tag an i32 code and on 0 the masked fields with the class.
int32 read_basic_prop_reply(const char* pReply, int32 nReply, int32 nTagNum, int64 nPropMask, TagBaseProp* pTags,
                            int32* pErrCodes);
// Pages of 13 and 14 (no class) and 205 (bClass). *pCount is the wanted
// count on entry; it takes the page's count only once that passed its check.
int32 read_tags_page(const char* pReply, int32 nReply, int32* pCount, uint32* pStartID, int64 nPropMask,
                     const qd_api_admin::PageRules& rules, TagProp* pTags);
int32 read_tags_page(const char* pReply, int32 nReply, int32* pCount, uint32* pStartID, int64 nPropMask,
                     const qd_api_admin::PageRules& rules, TagBaseProp* pTags);
// Page of 215: 19-byte records, a count above the wanted one 119554, the
// next start id taken as it is.
int32 read_change_his_page(const char* pReply, int32 nReply, int32* pCount, uint32* pStartID, QDChangeHis* pItems);

}  // namespace qd_api_pt

#endif
