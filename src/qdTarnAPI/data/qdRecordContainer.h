// Between the qd3 world and a data node's: a zeroed scratch array of
// data-node records, and record copies. A string or blob value is never
// duplicated: both records point at the bytes of whoever owned them.
#ifndef QD3_QDRECORDCONTAINER_H
#define QD3_QDRECORDCONTAINER_H

#include <cstddef>
#include <vector>

#include "data_types.h"
#include "qd3Enum.h"
#include "qd3Struct.h"
#include "velora.h"

namespace qd3 {
namespace api {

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
