// Engine shared by the alarm-record and SPC-alarm-record operations.
#include "AlarmRecCommon.h"

#include <cstring>

#include "GlobalManager.h"
#include "os/os_language.h"

namespace {

// Copies the text of a source field that need not end with a NUL into a
// zero-filled destination, keeping its last byte for the NUL.
template <size_t N, size_t M>
void copy_text(char (&dst)[N], const char (&src)[M])
{
    // The smaller of the two limits protects both arrays. With N = 8 and M = 20 at most 7 bytes
    // are copied; with N = 20 and M = 8 at most 8 are, so an unterminated source is not read past
    // its end.
    const size_t nMax = (N - 1 < M) ? N - 1 : M;
    const size_t n = strnlen(src, nMax);
    memcpy(dst, src, n);
    // n is at most N - 1, so this index is inside dst even when the text was cut.
    dst[n] = '\0';
}

// Converts a UTF-8 comment field into the caller's character set.
template <size_t N, size_t M>
int32 convert_comment(char (&dst)[N], const char (&src)[M])
{
    // One byte more than the source field, so a field filled to its last byte keeps all M bytes
    // and still gets a NUL. The converter is given no source length and needs that end mark.
    char szSrc[M + 1];
    copy_text(szSrc, src);
    QD_OS_CHARSET charset = QD_OS_CHARSET_SYS;
    qd_api_comm::get_charset(charset);
    return os_lang_conv_unicode_to_given(charset, szSrc, dst, (int)N);
}

// Works for both record kinds because they use the same names for these four times.
template <class In, class Out>
void copy_times(const In& in, Out& out)
{
    out.tvStartTime = in.tvStartTime;
    out.tvEndTime = in.tvEndTime;
    out.tvAckTime = in.tvAckTime;
    out.tvCommentTime = in.tvCommentTime;
}

}  // namespace

namespace qd_api_am_rec_common {

int32 c_qd_alarm_record_2_sys(const QDAlarmRecordUTF8& in, QDAlarmRecord& out)
{
    // The record is built in a local and assigned at the end, so `out` never holds a
    // half-converted record.
    QDAlarmRecord rec;
    // copy_text writes nothing beyond the NUL, so this is what leaves the rest of each text field
    // zero.
    memset(&rec, 0, sizeof(rec));
    rec.nAlarmTagID = in.nAlarmTagID;
    copy_times(in, rec);
    rec.nAcked = in.nAcked;
    rec.nRestored = in.nRestored;
    rec.nCommented = in.nCommented;
    rec.nPriority = in.nPriority;
    rec.nAckType = in.nAckType;
    rec.nAlarmType = in.nAlarmType;
    copy_text(rec.szSrcValue, in.szSrcValue);
    copy_text(rec.szTest, in.szTest);
    // This is the one step that can fail; the field copies around it have no error result.
    int32 nRet = convert_comment(rec.szComment, in.szComment);
    if (nRet != 0) {
        memset(&out, 0, sizeof(out));
        return nRet;
    }
    copy_text(rec.szAcker, in.szAcker);
    copy_text(rec.szCommentor, in.szCommentor);
    out = rec;
    return 0;
}

int32 c_qd_spc_alarm_record_2_sys(const QDSPCAlarmRecordUTF8& in, QDSPCAlarmRecord& out)
{
    // Same scheme as for the alarm record: `out` is written once, either with zeros or with the
    // finished record.
    QDSPCAlarmRecord rec;
    memset(&rec, 0, sizeof(rec));
    rec.nSPCTagID = in.nSPCTagID;
    copy_times(in, rec);
    rec.nAcked = in.nAcked;
    rec.nAckType = in.nAckType;
    rec.nRestored = in.nRestored;
    rec.nCommented = in.nCommented;
    rec.nValue = in.nValue;
    rec.nRule1M = in.nRule1M;
    rec.nRule2M = in.nRule2M;
    rec.nRule3M = in.nRule3M;
    rec.nRule4M = in.nRule4M;
    rec.nRule5M = in.nRule5M;
    rec.nRule5N = in.nRule5N;
    rec.nRule6M = in.nRule6M;
    rec.nRule6N = in.nRule6N;
    rec.nRule7M = in.nRule7M;
    rec.nRule8M = in.nRule8M;
    copy_text(rec.szSrcValue, in.szSrcValue);
    int32 nRet = convert_comment(rec.szComment, in.szComment);
    if (nRet != 0) {
        memset(&out, 0, sizeof(out));
        return nRet;
    }
    copy_text(rec.szAcker, in.szAcker);
    copy_text(rec.szCommentor, in.szCommentor);
    out = rec;
    return 0;
}

}  // namespace qd_api_am_rec_common
