// Between the qd3 world and a data node's: node-local ids of a list of qd3
// ids, a zeroed scratch array of data-node records, and record copies. A
// string or blob value is never duplicated: both records point at the bytes
// of whoever owned them.
#ifndef QD3_QDRECORDCONTAINER_H
#define QD3_QDRECORDCONTAINER_H

#include <cstddef>
#include <vector>

#include "data_types.h"
#include "qd3Enum.h"
#include "qd3Struct.h"
#include "tagid.h"
#include "velora.h"

namespace qd3 {
namespace api {

// The local ids of qd3 ids, one for one, in the same order.
class TagIDExtracter {
public:
    explicit TagIDExtracter(const std::vector<uint32>& ids)
    {
        _dst.reserve(ids.size());
        for (uint32 id : ids)
            _dst.push_back(id & utility::nTAGID_LOCAL_MASK);
    }
    size_t size() const { return _dst.size(); }
    // A contiguous array for the data-node calls; null when empty.
    uint32* ptr() { return _dst.empty() ? nullptr : _dst.data(); }

private:
    std::vector<uint32> _dst;
};

// Time, quality, the type's low 8 bits unmapped, and only that type's slot
// (none above 7); the other slots of dst are not written.
void CopyRec3To2(const QD3Record& src, QDRecord& dst);

}  // namespace api
}  // namespace qd3

// max(n, 1) data-node records, every byte zero.
class Rec2TrivalContainer {
public:
    explicit Rec2TrivalContainer(size_t n);
    size_t size() const { return v_.size(); }
    QDRecord* ptr() { return v_.data(); }

private:
    std::vector<QDRecord> v_;
};

class RecordAdapter {
public:
    // Every field, every value slot whatever the type; the type mapped.
    static void ShadowCopy3To2(const QD3Record& src, QDRecord& dst);
    static void ShadowCopy2To3(const QDRecord& src, QD3Record& dst);
    static void ValueShadowCopy(QDRecord& dst, const QD3Record& src);
    static void ValueShadowCopy(QD3Record& dst, const QDRecord& src);
    // Types 0-7 kept, any other 0.
    static uint8 Qd2TagType(QD3_TAG_TYPE type);
    static QD3_TAG_TYPE Qd3TagType(uint8 code);
    // 0 for linear, 1 for any other mode.
    static uint8 Qd2InterpQueryMode(QD3_REC_INTERP_QUERY_MODE mode);
};

#endif
