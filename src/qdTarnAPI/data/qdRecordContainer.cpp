/*
 * Copies records between the qd3 layout and a data node's by two routes. CopyRec3To2 picks one
 * value slot by type, while the RecordAdapter copies carry the value slots across regardless of
 * type and map the type code separately. Both routes take time and quality from CopyHead and copy
 * a blob's pointer, not its bytes, so the source buffer must outlive the copy.
 */
#include "qdRecordContainer.h"

#include <cstring>

namespace {

// Both type mappings test against this bound, so the two directions accept the same codes.
const uint8 nLAST_TAG_TYPE = 7;

// One body serves both directions; it never looks at nTagType, so the type may be set before or
// after it.
template <class Dst, class Src>
void CopySlots(Dst& dst, const Src& src)
{
    dst.value.nInt8 = src.value.nInt8;
    dst.value.nInt16 = src.value.nInt16;
    dst.value.nInt32 = src.value.nInt32;
    dst.value.fFloat32 = src.value.fFloat32;
    dst.value.fFloat64 = src.value.fFloat64;
    dst.value.nDigital = src.value.nDigital;
    dst.value.strBlob.nLenBuf = src.value.strBlob.nLenBuf;
    dst.value.strBlob.pBuf = src.value.strBlob.pBuf;
}

template <class Dst, class Src>
void CopyHead(Dst& dst, const Src& src)
{
    dst.nSec = src.nSec;
    dst.nMsec = src.nMsec;
    dst.nQuality = src.nQuality;
}

}  // namespace

namespace qd3 {
namespace api {

void CopyRec3To2(const QD3Record& src, QDRecord& dst)
{
    CopyHead(dst, src);
    // Keeps the low byte only: 263 (0x107) becomes 7 here, whereas Qd2TagType would turn it into
    // 0.
    dst.nTagType = static_cast<uint8>(static_cast<uint32>(src.nTagType) & 0xFF);
    switch (dst.nTagType) {
    case QD3_TAG_TYPE_INT8: dst.value.nInt8 = src.value.nInt8; break;
    case QD3_TAG_TYPE_INT16: dst.value.nInt16 = src.value.nInt16; break;
    case QD3_TAG_TYPE_INT32: dst.value.nInt32 = src.value.nInt32; break;
    case QD3_TAG_TYPE_FLOAT32: dst.value.fFloat32 = src.value.fFloat32; break;
    case QD3_TAG_TYPE_FLOAT64: dst.value.fFloat64 = src.value.fFloat64; break;
    case QD3_TAG_TYPE_DIGITAL: dst.value.nDigital = src.value.nDigital; break;
    case QD3_TAG_TYPE_STRING:
    case QD3_TAG_TYPE_BLOB:
        dst.value.strBlob.nLenBuf = src.value.strBlob.nLenBuf;
        dst.value.strBlob.pBuf = src.value.strBlob.pBuf;
        break;
    default: break;
    }
}

}  // namespace api
}  // namespace qd3

// At least one element, so ptr() points at a real record even for n = 0; size() then gives 1, not
// n.
Rec2TrivalContainer::Rec2TrivalContainer(size_t n) : v_(n == 0 ? 1 : n)
{
    // Clears padding bytes too, which constructing the elements need not do.
    std::memset(static_cast<void*>(v_.data()), 0, v_.size() * sizeof(QDRecord));
}

void RecordAdapter::ShadowCopy3To2(const QD3Record& src, QDRecord& dst)
{
    CopyHead(dst, src);
    dst.nTagType = Qd2TagType(src.nTagType);
    ValueShadowCopy(dst, src);
}

void RecordAdapter::ShadowCopy2To3(const QDRecord& src, QD3Record& dst)
{
    CopyHead(dst, src);
    dst.nTagType = Qd3TagType(src.nTagType);
    ValueShadowCopy(dst, src);
}

void RecordAdapter::ValueShadowCopy(QDRecord& dst, const QD3Record& src)
{
    CopySlots(dst, src);
}

void RecordAdapter::ValueShadowCopy(QD3Record& dst, const QDRecord& src)
{
    CopySlots(dst, src);
}

uint8 RecordAdapter::Qd2TagType(QD3_TAG_TYPE type)
{
    // Unsigned, so one upper-bound test also rejects negatives: -1 becomes 4294967295 and maps to
    // 0.
    const uint32 t = static_cast<uint32>(type);
    return t <= nLAST_TAG_TYPE ? static_cast<uint8>(t) : 0;
}

QD3_TAG_TYPE RecordAdapter::Qd3TagType(uint8 code)
{
    return code <= nLAST_TAG_TYPE ? static_cast<QD3_TAG_TYPE>(code) : QD3_TAG_TYPE_INT8;
}

uint8 RecordAdapter::Qd2InterpQueryMode(QD3_REC_INTERP_QUERY_MODE mode)
{
    return mode == QD3_REC_INTERP_QUERY_MODE_LINEAR ? 0 : 1;
}
