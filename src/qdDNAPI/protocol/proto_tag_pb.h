// Helpers shared by the calculated-tag and SPC-tag body codecs: the common
// tag fields (mask bits 0-13), texts bounded by their record fields, and
// serialisation into the caller's buffer.
#ifndef QD_PROTO_TAG_PB_H
#define QD_PROTO_TAG_PB_H

#include <cstring>
#include <string>

#include "data_types.h"
#include "proto_base.h"
#include "proto_point.h"

namespace qd_proto_tag_pb {

// The text of a record field, never read past the field's last byte.
template <size_t N>
inline std::string field_text(const char (&field)[N])
{
    return std::string(field, strnlen(field, N - 1));
}

// Copies a message text into a record field with its NUL; false when the
// text does not fit (more than N - 1 bytes).
template <size_t N>
inline bool get_text(const std::string& s, char (&field)[N])
{
    if (s.size() > N - 1)
        return false;
    memcpy(field, s.data(), s.size());
    field[s.size()] = '\0';
    return true;
}

// Sets the common fields the mask selects; 8-bit fields are widened.
template <typename Rec, typename Msg>
void set_common(const Rec& r, int64 mask, Msg& m)
{
    if (mask & QD_TAG_PROP_NAME_ID) {
        m.set_tag_name(field_text(r.szTagName));
        m.set_tag_id(r.nTagID);
    }
    if (mask & QD_TAG_PROP_OWNER_GROUP)
        m.set_rec_ower_group(r.nRecOwnerGroupID);
    if (mask & QD_TAG_PROP_NORMAL_GROUP)
        m.set_rec_normal_group(r.nRecNormalGroupID);
    if (mask & QD_TAG_PROP_ARCHIVING)
        m.set_archiving(r.bArchiving);
    if (mask & QD_TAG_PROP_COMP_DEV)
        m.set_comp_dev(r.fCompDev);
    if (mask & QD_TAG_PROP_COMP_MAX_TIME)
        m.set_comp_max_time(r.nCompMaxTime);
    if (mask & QD_TAG_PROP_COMP_TYPE)
        m.set_comp_type(r.nCompType);
    if (mask & QD_TAG_PROP_REC_ACCESS)
        m.set_rec_access(r.nRecAccess);
    if (mask & QD_TAG_PROP_SCAN)
        m.set_scan(r.bScan);
    if (mask & QD_TAG_PROP_SPAN)
        m.set_span(r.fSpan);
    if (mask & QD_TAG_PROP_MIN_VALUE)
        m.set_min_value(r.fMinValue);
    if (mask & QD_TAG_PROP_TAG_TYPE)
        m.set_tag_type(r.nTagType);
    if (mask & QD_TAG_PROP_TAG_CLASS)
        m.set_tag_class(r.nTagClass);
}

// Copies the masked common fields in record order; 8-bit fields keep their
// low 8 bits. False when the name is too long (nothing copied).
template <typename Msg, typename Rec>
bool get_common(const Msg& m, int64 mask, Rec& r)
{
    if ((mask & QD_TAG_PROP_NAME_ID) && !get_text(m.tag_name(), r.szTagName))
        return false;
    if (mask & QD_TAG_PROP_ARCHIVING)
        r.bArchiving = m.archiving();
    if (mask & QD_TAG_PROP_COMP_DEV)
        r.fCompDev = m.comp_dev();
    if (mask & QD_TAG_PROP_COMP_MAX_TIME)
        r.nCompMaxTime = m.comp_max_time();
    if (mask & QD_TAG_PROP_COMP_TYPE)
        r.nCompType = (uint8)m.comp_type();
    if (mask & QD_TAG_PROP_REC_ACCESS)
        r.nRecAccess = (uint8)m.rec_access();
    if (mask & QD_TAG_PROP_NORMAL_GROUP)
        r.nRecNormalGroupID = m.rec_normal_group();
    if (mask & QD_TAG_PROP_OWNER_GROUP)
        r.nRecOwnerGroupID = m.rec_ower_group();
    if (mask & QD_TAG_PROP_NAME_ID)
        r.nTagID = m.tag_id();
    if (mask & QD_TAG_PROP_TAG_TYPE)
        r.nTagType = (uint8)m.tag_type();
    if (mask & QD_TAG_PROP_SCAN)
        r.bScan = m.scan();
    if (mask & QD_TAG_PROP_SPAN)
        r.fSpan = m.span();
    if (mask & QD_TAG_PROP_MIN_VALUE)
        r.fMinValue = m.min_value();
    if (mask & QD_TAG_PROP_TAG_CLASS)
        r.nTagClass = (uint8)m.tag_class();
    return true;
}

template <typename Msg>
inline int32 encoded_size(const Msg& m)
{
    return (int32)m.ByteSizeLong();
}

// Serialises into nLenBuf bytes at pBuf; 116203 when it does not fit.
template <typename Msg>
inline int32 serialize(const Msg& m, char* pBuf, int32 nLenBuf)
{
    if (nLenBuf < 0 || (size_t)nLenBuf < m.ByteSizeLong() || !m.SerializeToArray(pBuf, nLenBuf))
        return PROTO_ERR_PROTO_SERIALIZE;
    return 0;
}

// Parses a whole message; one lacking a required field is refused. (The
// partial parse and the explicit check keep the library from logging.)
template <typename Msg>
inline bool parse(Msg& m, const char* pBuf, int32 nLenBuf)
{
    return nLenBuf >= 0 && m.ParsePartialFromArray(pBuf, nLenBuf) && m.IsInitialized();
}

}  // namespace qd_proto_tag_pb

#endif
