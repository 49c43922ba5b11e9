#include "qd3Class.h"

#include <type_traits>

namespace qd3 {

using detail::field_text;
using detail::put_text;
using detail::zero_record;

// ---- walkers of the field tables ------------------------------------------------
// One step per kind of row (see qd3Class.h). A row whose two sides do not have
// the types its kind names does not compile.

namespace {

template <class T>
void take_NUM(T& member, const T& field) { member = field; }
template <class T>
void put_NUM(T& field, const T& member) { field = member; }
template <class T>
void clear_NUM(T& member)
{
    static_assert(std::is_arithmetic<T>::value || std::is_enum<T>::value, "NUM row on a non-number");
    member = T();
}

template <class T>
void take_BOOL(bool& member, const T& field)
{
    static_assert(std::is_same<T, bool>::value, "BOOL row on a non-bool field");
    member = field;
}
template <class T>
void put_BOOL(T& field, const bool& member)
{
    static_assert(std::is_same<T, bool>::value, "BOOL row on a non-bool field");
    field = member;
}
void clear_BOOL(bool& member) { member = false; }

template <std::size_t N>
void take_TEXT(std::string& member, const char (&field)[N]) { member = field_text(field); }
template <std::size_t N>
void put_TEXT(char (&field)[N], const std::string& member) { put_text(field, member); }
void clear_TEXT(std::string& member) { member.clear(); }

template <class C, class R>
void take_PART(C& member, const R& field) { member = field; }
template <class R, class C>
void put_PART(R& field, const C& member) { member.toStruct(field); }
template <class C>
void clear_PART(C& member) { member.clear(); }

} // namespace

// Expand one row: `r` is the record, the members are those of *this.
#define TAKE_ROW(kind, member, field) take_##kind(member, r.field);
#define PUT_ROW(kind, member, field) put_##kind(r.field, member);
#define CLEAR_ROW(kind, member, field) clear_##kind(member);

// The members of a class that its table says in full. An assignment is
// PLAIN (straight from the record) or GUARDED (from a copy of the record
// that legitimation has terminated); a toStruct is PLAIN (writes only the
// table's fields, the rest of the caller's record stays) or CLEARING
// (zero-fills the record first).
#define ASSIGN_PLAIN(C, R) \
    C& C::operator=(const R& r) { QD3_FIELDS_##C(TAKE_ROW) return *this; }
#define ASSIGN_GUARDED(C, R)     \
    C& C::operator=(const R& in) \
    {                            \
        R r = in;                \
        legitimation(r);         \
        QD3_FIELDS_##C(TAKE_ROW) \
        return *this;            \
    }
#define CLEAR_ALL(C) \
    void C::clear() { QD3_FIELDS_##C(CLEAR_ROW) }
#define WRITE_PLAIN(C, R) \
    void C::toStruct(R& r) const { QD3_FIELDS_##C(PUT_ROW) }
#define WRITE_CLEARING(C, R)     \
    void C::toStruct(R& r) const \
    {                            \
        zero_record(r);          \
        QD3_FIELDS_##C(PUT_ROW)  \
    }
#define TABLE_CLASS(C, R, assign, write) ASSIGN_##assign(C, R) CLEAR_ALL(C) WRITE_##write(C, R)

// ---- C3Record -----------------------------------------------------------------
// The value is a union: only the slot that the type names is read or written,
// which a table cannot say.

C3Record& C3Record::operator=(const QD3Record& r)
{
    QD3_FIELDS_C3Record(TAKE_ROW)
    switch (r.nTagType) {
    case QD3_TAG_TYPE_INT8: nInteger = r.value.nInt8; break;
    case QD3_TAG_TYPE_INT16: nInteger = r.value.nInt16; break;
    case QD3_TAG_TYPE_INT32: nInteger = r.value.nInt32; break;
    case QD3_TAG_TYPE_DIGITAL: nInteger = r.value.nDigital; break;
    case QD3_TAG_TYPE_FLOAT32: fFloat = r.value.fFloat32; break;
    case QD3_TAG_TYPE_FLOAT64: fFloat = r.value.fFloat64; break;
    case QD3_TAG_TYPE_STRING:
    case QD3_TAG_TYPE_BLOB:
        // A length without a buffer gives no bytes rather than a wild read.
        if (r.value.strBlob.pBuf != nullptr && r.value.strBlob.nLenBuf > 0)
            vecChar.assign(r.value.strBlob.pBuf, r.value.strBlob.pBuf + r.value.strBlob.nLenBuf);
        else
            vecChar.clear();
        break;
    default: break;
    }
    return *this;
}

void C3Record::clear()
{
    QD3_FIELDS_C3Record(CLEAR_ROW)
    nInteger = 0;
    fFloat = 0;
    vecChar.clear();
}

void C3Record::toStruct(QD3Record& r) const
{
    char* buf = r.value.strBlob.pBuf;
    uint16 capacity = r.value.strBlob.nLenBuf;
    zero_record(r);
    r.value.strBlob.pBuf = buf;
    r.value.strBlob.nLenBuf = capacity;
    QD3_FIELDS_C3Record(PUT_ROW)
    switch (nTagType) {
    case QD3_TAG_TYPE_INT8: r.value.nInt8 = static_cast<int8>(nInteger); break;
    case QD3_TAG_TYPE_INT16: r.value.nInt16 = static_cast<int16>(nInteger); break;
    case QD3_TAG_TYPE_INT32: r.value.nInt32 = nInteger; break;
    case QD3_TAG_TYPE_DIGITAL: r.value.nDigital = static_cast<int8>(nInteger); break;
    case QD3_TAG_TYPE_FLOAT32: r.value.fFloat32 = static_cast<float32>(fFloat); break;
    case QD3_TAG_TYPE_FLOAT64: r.value.fFloat64 = fFloat; break;
    case QD3_TAG_TYPE_STRING:
    case QD3_TAG_TYPE_BLOB: {
        std::size_t n = buf != nullptr ? std::min<std::size_t>(vecChar.size(), capacity) : 0;
        if (n > 0)
            std::memcpy(buf, vecChar.data(), n);
        r.value.strBlob.nLenBuf = static_cast<uint16>(n);
        break;
    }
    default: break;
    }
}

float64 C3Record::GetDoubleValue() const
{
    switch (nTagType) {
    case QD3_TAG_TYPE_INT8:
    case QD3_TAG_TYPE_INT16:
    case QD3_TAG_TYPE_INT32:
    case QD3_TAG_TYPE_DIGITAL: return static_cast<float64>(nInteger);
    case QD3_TAG_TYPE_FLOAT32:
    case QD3_TAG_TYPE_FLOAT64: return fFloat;
    default: return 0;
    }
}

std::string C3Record::GetStringValue() const
{
    if (nTagType == QD3_TAG_TYPE_STRING || nTagType == QD3_TAG_TYPE_BLOB)
        return std::string(vecChar.begin(), vecChar.end());
    return std::string();
}

// ---- time, masks, filters and queries ---------------------------------------------

TABLE_CLASS(C3Time, QD3Time, PLAIN, CLEARING)
TABLE_CLASS(C3Mask, QD3Mask, PLAIN, PLAIN)
TABLE_CLASS(C3FilterItem, QD3FilterItem, GUARDED, CLEARING)
TABLE_CLASS(C3TagBasicInfo, QD3TagBasicInfo, PLAIN, PLAIN)

// The filter items sit behind a pointer and a count of the caller's.
C3TagQueryCondition& C3TagQueryCondition::operator=(const QD3PageQueryTagParam& r)
{
    QD3_FIELDS_C3TagQueryCondition(TAKE_ROW)
    std::size_t n = (r.itemSet.nSize > 0 && r.itemSet.pItem != nullptr)
        ? static_cast<std::size_t>(r.itemSet.nSize) : 0;
    vecFilterItem.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        vecFilterItem[i] = r.itemSet.pItem[i];
    return *this;
}

void C3TagQueryCondition::clear()
{
    QD3_FIELDS_C3TagQueryCondition(CLEAR_ROW)
    vecFilterItem.clear();
}

// ---- common properties and extensions ----------------------------------------------

template <class T>
void C3CommTagProp::takeGuarded(const T& r)
{
    QD3_FIELDS_C3CommTagProp(TAKE_ROW)
}

template <class T>
void C3CommTagProp::toStruct(T& r) const
{
    QD3_FIELDS_C3CommTagProp(PUT_ROW)
}

#define COMMON_BLOCK_OF(R)                                 \
    template void C3CommTagProp::takeGuarded<R>(const R&); \
    template void C3CommTagProp::toStruct<R>(R&) const;
COMMON_BLOCK_OF(QD3CommTagProp)
COMMON_BLOCK_OF(QD3PtTagProp)
COMMON_BLOCK_OF(QD3AlarmTagProp)
COMMON_BLOCK_OF(QD3StatsTagProp)
COMMON_BLOCK_OF(QD3CalcTagProp)
COMMON_BLOCK_OF(QD3SpcTagProp)

void C3CommTagProp::clear()
{
    QD3_FIELDS_C3CommTagProp(CLEAR_ROW)
    // A new tag is archived unless it says otherwise.
    bArchiving = true;
}

// The extensions take a record their tag class has already guarded, and
// write into a record their tag class has already cleared.
TABLE_CLASS(C3PtTagExtProp, QD3PtTagProp, PLAIN, PLAIN)
TABLE_CLASS(C3AmTagExtProp, QD3AlarmTagProp, PLAIN, PLAIN)
TABLE_CLASS(C3StTagExtProp, QD3StatsTagProp, PLAIN, PLAIN)
TABLE_CLASS(C3CaTagExtProp, QD3CalcTagProp, PLAIN, PLAIN)
TABLE_CLASS(C3SpcRule, QD3SpcTagProp, PLAIN, PLAIN)

// The rule is a class of its own over the same record, not a nested record.
C3SpcTagExtProp& C3SpcTagExtProp::operator=(const QD3SpcTagProp& r)
{
    QD3_FIELDS_C3SpcTagExtProp(TAKE_ROW)
    rule = r;
    return *this;
}

void C3SpcTagExtProp::clear()
{
    QD3_FIELDS_C3SpcTagExtProp(CLEAR_ROW)
    rule.clear();
    // The chart type starts at XBAR, which is not the enumeration's zero.
    nCtrlChartType = QD3_SPC_CTRL_CHART_TYPE_XBAR;
}

void C3SpcTagExtProp::toStruct(QD3SpcTagProp& r) const
{
    QD3_FIELDS_C3SpcTagExtProp(PUT_ROW)
    rule.toStruct(r);
}

// ---- tag classes -----------------------------------------------------------------------

template <class Ext, class Rec>
C3FamilyTag<Ext, Rec>& C3FamilyTag<Ext, Rec>::operator=(const Rec& r)
{
    Rec copy = r;
    legitimation(copy);
    comm.takeGuarded(copy);
    ext = copy;
    return *this;
}

template <class Ext, class Rec>
void C3FamilyTag<Ext, Rec>::toStruct(Rec& r) const
{
    zero_record(r);
    comm.toStruct(r);
    ext.toStruct(r);
}

template class C3FamilyTag<C3PtTagExtProp, QD3PtTagProp>;
template class C3FamilyTag<C3AmTagExtProp, QD3AlarmTagProp>;
template class C3FamilyTag<C3StTagExtProp, QD3StatsTagProp>;
template class C3FamilyTag<C3CaTagExtProp, QD3CalcTagProp>;
template class C3FamilyTag<C3SpcTagExtProp, QD3SpcTagProp>;

// ---- registrations ---------------------------------------------------------------------

TABLE_CLASS(C3CloudTagProp, QD3CloudTagProp, GUARDED, PLAIN)
TABLE_CLASS(C3BigDataTagProp, QD3BigDataTagProp, GUARDED, PLAIN)

C3CloudTag& C3CloudTag::operator=(const QD3CloudTagProp& r)
{
    QD3CloudTagProp copy = r;
    legitimation(copy);
    cloudtagprop = copy;
    return *this;
}

void C3CloudTag::toStruct(QD3CloudTagProp& r) const
{
    zero_record(r);
    cloudtagprop.toStruct(r);
}

C3BigDataTag& C3BigDataTag::operator=(const QD3BigDataTagProp& r)
{
    QD3BigDataTagProp copy = r;
    legitimation(copy);
    bigdatatagprop = copy;
    return *this;
}

void C3BigDataTag::toStruct(QD3BigDataTagProp& r) const
{
    zero_record(r);
    bigdatatagprop.toStruct(r);
}

// ---- configuration --------------------------------------------------------------------------

TABLE_CLASS(C3DataNode, QD3DataNode, GUARDED, CLEARING)
TABLE_CLASS(C3Connection, QD3Connection, GUARDED, CLEARING)
TABLE_CLASS(C3Device, QD3Device, GUARDED, CLEARING)
TABLE_CLASS(C3ScanGroup, QD3ScanGroup, GUARDED, CLEARING)
TABLE_CLASS(C3CtStatusInfo, QD3CtStatusInfo, PLAIN, CLEARING)
TABLE_CLASS(C3DigitalSet, QD3DigitalSet, GUARDED, CLEARING)
TABLE_CLASS(C3DsStateInfo, QD3DsStateInfo, GUARDED, CLEARING)
TABLE_CLASS(C3AmGroup, QD3AlarmGroup, GUARDED, CLEARING)

// The collector record has no guard: each field is read with its own bound.
ASSIGN_PLAIN(C3Collector, QD3Collector)
WRITE_CLEARING(C3Collector, QD3Collector)

void C3Collector::clear()
{
    QD3_FIELDS_C3Collector(CLEAR_ROW)
    // An unset type is INVALID (-1), not the enumeration's zero.
    nType = QD3_COLLECTOR_TYPE_INVALID;
}

// nVersion is signed in the record and unsigned here: not a NUM row.
C3AlterReport& C3AlterReport::operator=(const QD3AlterationReport& r)
{
    QD3_FIELDS_C3AlterReport(TAKE_ROW)
    nVersion = static_cast<uint32>(r.nVersion);
    return *this;
}

void C3AlterReport::clear()
{
    QD3_FIELDS_C3AlterReport(CLEAR_ROW)
    nVersion = 0;
}

void C3AlterReport::toStruct(QD3AlterationReport& r) const
{
    zero_record(r);
    QD3_FIELDS_C3AlterReport(PUT_ROW)
    r.nVersion = static_cast<int32>(nVersion);
}

// ---- security ----------------------------------------------------------------------------------

TABLE_CLASS(C3SecUser, QD3SecUser, GUARDED, PLAIN)
TABLE_CLASS(C3SecGroup, QD3SecGroup, GUARDED, PLAIN)
TABLE_CLASS(C3SecAuth, QD3SecAuthItem, GUARDED, PLAIN)
TABLE_CLASS(C3SecTrust, QD3SecTrust, GUARDED, PLAIN)
TABLE_CLASS(C3SecACRule, QD3SecACRule, GUARDED, PLAIN)
TABLE_CLASS(C3SecItem, QD3SecItem, GUARDED, PLAIN)
TABLE_CLASS(C3SecResourceGroup, QD3SecResourceGroup, GUARDED, PLAIN)
// No guard exists for this record: the name is read with its field's bound.
TABLE_CLASS(C3SecResourceGroupToTag, QD3SecResourceGroupToTag, PLAIN, PLAIN)

ASSIGN_PLAIN(C3SecTagNameHistory, QD3TagNameHistory)
CLEAR_ALL(C3SecTagNameHistory)

// Renames are written terminated, whatever the caller's last bytes held.
void C3SecTagNameHistory::toStruct(QD3TagNameHistory& r) const
{
    QD3_FIELDS_C3SecTagNameHistory(PUT_ROW)
    detail::terminate_fields(r.szOldTagName, r.szNewTagName, r.szUserName);
}

} // namespace qd3
