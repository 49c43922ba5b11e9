// Whether a saved record's type is its tag's. The data-node library writes
// the tag's own type into a record and sends the member of value that this
// type names; the save engine copies only the member the record's type
// names, so a record of another type would reach the node with that member
// empty and be stored as 0. Such a record is refused before anything is
// sent.
#ifndef QD3_TAGTYPECHECK_H
#define QD3_TAGTYPECHECK_H

#include "data_codes.h"
#include "data_types.h"
#include "qd3Enum.h"
#include "qdAPI.h"

namespace qd3 {
namespace api {

// Asks the node's library for the tag's type: from its type cache, else
// one question to the node per tag, which the library's own save then
// finds cached.
class TagTypeCheck {
public:
    // Without a handle only the type's range is checked.
    explicit TagTypeCheck(QDHANDLE handle) : m_handle(handle) {}

    // 0 when a record of `type` may be saved to the node-local tag `local`;
    // 119548 when `type` is not the tag's (one above the last is no tag's),
    // else the code of the failed lookup.
    int32 operator()(uint32 local, uint32 type)
    {
        if (type > QD3_TAG_TYPE_BLOB)
            return EC_QD3_TYPE_NOT_TAGS;
        if (m_handle == nullptr)
            return 0;
        // A tag's records often follow each other: one lookup for them.
        if (!m_bKnown || local != m_nLocal) {
            m_nLocal = local;
            m_nLookup = pt_query_tag_type(m_handle, local, &m_nType);
            m_bKnown = true;
        }
        if (m_nLookup != 0)
            return m_nLookup;
        return m_nType == type ? 0 : EC_QD3_TYPE_NOT_TAGS;
    }

private:
    QDHANDLE m_handle;
    bool m_bKnown = false;
    uint32 m_nLocal = 0;
    uint8 m_nType = 0;
    int32 m_nLookup = 0;
};

}  // namespace api
}  // namespace qd3

#endif
