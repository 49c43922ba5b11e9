// The collector family's codec (see qdAPICtCodec.h).
#include "qdAPICtCodec.h"

#include <cstring>

using namespace qd_api_ct;

namespace {

// A caller's text field as a terminated text: a field filled to its end
// without a NUL is cut at its end instead of being read past.
template <size_t N>
struct FieldText {
    char sz[N + 1];
    explicit FieldText(const char (&field)[N])
    {
        const size_t n = strnlen(field, N);
        memcpy(sz, field, n);
        sz[n] = '\0';
    }
};

// Room a text field takes in a request at most: twice the field. A text
// whose UTF-8 form (NUL included) reaches it is refused, so a record never
// outgrows the request allocated for it.
template <size_t N>
int32 push_text(const char (&field)[N], char*& p, char* pScratch, int32& nStrings, QD_OS_CHARSET charset)
{
    const FieldText<N> text(field);
    char* start = p;
    uint16 nLen = 0;
    int32 nRet = buffer_push_string_sys_to_utf8(text.sz, p, pScratch, QD_CT_RECORD_SCRATCH, nLen, charset);
    if (nRet != 0)
        return nRet;
    if (nLen >= 2 * N) {
        p = start;
        return kErrTooLong;
    }
    nStrings += nLen;
    return 0;
}

// Request room reserved for the texts of each record: twice each field.
const int32 kCollectorTextRoom = 2 * (64 + 128 + 512);
const int32 kDeviceTextRoom = 2 * (64 + 32 + 512 + 128);
const int32 kScanGroupTextRoom = 2 * (64 + 128 + 512);

template <size_t N>
int32 pop_text(char (&field)[N], char*& p, int32& nLeft, char* pScratch, QD_OS_CHARSET charset)
{
    return buffer_pop_string_utf8_to_sys(field, (int32)N, p, nLeft, pScratch, QD_CT_RECORD_SCRATCH, charset);
}

}  // namespace

int32 buffer_pop_ret_code(char*& pCursor, int32& nLeft)
{
    nLeft -= 4;
    if (nLeft < 0 || pCursor == nullptr)
        return kErrRetCodeShort;
    int32 nCode = 0;
    unpack_value(pCursor, &nCode, 4, false);
    pCursor += 4;
    return nCode;
}

int32 buffer_push_string_sys_to_utf8(const char* szText, char*& pCursor, char* pScratch, int32 nScratch,
                                     uint16& nUtf8Len, QD_OS_CHARSET charset)
{
    if (szText == nullptr || pCursor == nullptr || pScratch == nullptr || nScratch < 1)
        return kErrNullArg;
    memset(pScratch, 0, (size_t)nScratch);
    int32 nRet = os_lang_conv_given_to_unicode(charset, szText, pScratch, nScratch);
    if (nRet != 0)
        return nRet;
    const size_t nBytes = strnlen(pScratch, (size_t)nScratch);
    const uint16 nLen = (uint16)(nBytes + 1);
    if (nLen == 0)
        return kErrTooLong;
    if (nLen > nScratch)
        return kErrShort;
    pScratch[nLen - 1] = '\0';
    buffer_push_buildin_type(pCursor, nLen);
    memcpy(pCursor, pScratch, nLen);
    pCursor += nLen;
    nUtf8Len = nLen;
    memset(pScratch, 0, (size_t)nScratch);
    return 0;
}

int32 buffer_pop_string_utf8_to_sys(char* szField, int32 nField, char*& pCursor, int32& nLeft, char* pScratch,
                                    int32 nScratch, QD_OS_CHARSET charset)
{
    if (szField == nullptr || pScratch == nullptr || nField < 1)
        return kErrNullArg;
    uint16 nLen = 0;
    if (buffer_pop_buildin_type(nLen, pCursor, nLeft) != 0)
        return kErrShort;
    if (nLen == 0 || nLen > 2 * nField || nLen > nLeft || nLen > nScratch)
        return kErrShort;
    memcpy(pScratch, pCursor, nLen);
    pScratch[nLen - 1] = '\0';  // the length counts the NUL
    pCursor += nLen;
    nLeft -= nLen;
    int32 nRet = os_lang_conv_unicode_to_given(charset, pScratch, szField, nField);
    memset(pScratch, 0, nLen);
    return nRet;
}

// ---- collector --------------------------------------------------------------

int32 buffer_push_collector(const QDCollector& rec, char*& pCursor, int32& nLen, QD_OS_CHARSET charset)
{
    if (pCursor == nullptr)
        return kErrNullArg;
    char scratch[QD_CT_RECORD_SCRATCH];
    int32 nStrings = 0;
    int32 nRet = 0;
    char* p = pCursor;
    if ((nRet = push_text(rec.szName, p, scratch, nStrings, charset)) != 0 ||
        (nRet = buffer_push_buildin_type(p, rec.nType)) != 0 ||
        (nRet = push_text(rec.szDescription, p, scratch, nStrings, charset)) != 0 ||
        (nRet = push_text(rec.szExtParam, p, scratch, nStrings, charset)) != 0)
        return nRet;
    pCursor = p;
    nLen += nStrings - kCollectorTextRoom;
    return 0;
}

int32 buffer_pop_collector(QDCollector& rec, char*& pCursor, int32& nLeft, QD_OS_CHARSET charset)
{
    char scratch[QD_CT_RECORD_SCRATCH];
    int32 nRet = 0;
    if ((nRet = buffer_pop_buildin_type(rec.nID, pCursor, nLeft)) != 0 ||
        (nRet = pop_text(rec.szName, pCursor, nLeft, scratch, charset)) != 0 ||
        (nRet = buffer_pop_buildin_type(rec.nType, pCursor, nLeft)) != 0 ||
        (nRet = pop_text(rec.szDescription, pCursor, nLeft, scratch, charset)) != 0 ||
        (nRet = pop_text(rec.szExtParam, pCursor, nLeft, scratch, charset)) != 0 ||
        (nRet = buffer_pop_buildin_type(rec.nStatusTagID, pCursor, nLeft)) != 0)
        return nRet;
    return 0;
}

// ---- device -------------------------------------------------------------------

int32 buffer_push_device(const QDDevice& rec, char*& pCursor, int32& nLen, QD_OS_CHARSET charset)
{
    if (pCursor == nullptr)
        return kErrNullArg;
    char scratch[QD_CT_RECORD_SCRATCH];
    int32 nStrings = 0;
    int32 nRet = 0;
    char* p = pCursor;
    if ((nRet = buffer_push_buildin_type(p, rec.nCollectorID)) != 0 ||
        (nRet = push_text(rec.szName, p, scratch, nStrings, charset)) != 0 ||
        (nRet = push_text(rec.szAddr, p, scratch, nStrings, charset)) != 0 ||
        (nRet = buffer_push_buildin_type(p, rec.nPort)) != 0 ||
        (nRet = buffer_push_buildin_type(p, rec.nTryTime)) != 0 ||
        (nRet = buffer_push_buildin_type(p, rec.nTimeout)) != 0 ||
        (nRet = push_text(rec.szExtParam, p, scratch, nStrings, charset)) != 0 ||
        (nRet = buffer_push_buildin_type(p, rec.bIsPrimary)) != 0 ||
        (nRet = push_text(rec.szDescription, p, scratch, nStrings, charset)) != 0)
        return nRet;
    pCursor = p;
    nLen += nStrings - kDeviceTextRoom;
    return 0;
}

int32 buffer_pop_device(QDDevice* pRec, char*& pCursor, int32& nLeft, QD_OS_CHARSET charset)
{
    if (pCursor == nullptr || pRec == nullptr)
        return kErrNullArg;
    if (nLeft <= 0)
        return kErrEmptyRecord;
    QDDevice& rec = *pRec;
    char scratch[QD_CT_RECORD_SCRATCH];
    int32 nRet = 0;
    if ((nRet = buffer_pop_buildin_type(rec.nID, pCursor, nLeft)) != 0 ||
        (nRet = buffer_pop_buildin_type(rec.nCollectorID, pCursor, nLeft)) != 0 ||
        (nRet = pop_text(rec.szName, pCursor, nLeft, scratch, charset)) != 0 ||
        (nRet = pop_text(rec.szAddr, pCursor, nLeft, scratch, charset)) != 0 ||
        (nRet = buffer_pop_buildin_type(rec.nPort, pCursor, nLeft)) != 0 ||
        (nRet = buffer_pop_buildin_type(rec.nTryTime, pCursor, nLeft)) != 0 ||
        (nRet = buffer_pop_buildin_type(rec.nTimeout, pCursor, nLeft)) != 0 ||
        (nRet = pop_text(rec.szExtParam, pCursor, nLeft, scratch, charset)) != 0 ||
        (nRet = buffer_pop_buildin_type(rec.bIsPrimary, pCursor, nLeft)) != 0 ||
        (nRet = pop_text(rec.szDescription, pCursor, nLeft, scratch, charset)) != 0 ||
        (nRet = buffer_pop_buildin_type(rec.nStatusTagID, pCursor, nLeft)) != 0)
        return nRet;
    return 0;
}

// ---- scan group -----------------------------------------------------------------

int32 buffer_push_scan_group(const QDScanGroup& rec, char*& pCursor, int32& nLen, QD_OS_CHARSET charset)
{
    if (pCursor == nullptr)
        return kErrNullArg;
    char scratch[QD_CT_RECORD_SCRATCH];
    int32 nStrings = 0;
    int32 nRet = 0;
    char* p = pCursor;
    if ((nRet = push_text(rec.szName, p, scratch, nStrings, charset)) != 0 ||
        (nRet = buffer_push_buildin_type(p, rec.nPeriod)) != 0 ||
        (nRet = buffer_push_buildin_type(p, rec.nPhase)) != 0 ||
        (nRet = buffer_push_buildin_type(p, rec.nScanType)) != 0 ||
        (nRet = buffer_push_buildin_type(p, rec.nDeviceID)) != 0 ||
        (nRet = buffer_push_buildin_type(p, rec.nDataAddr)) != 0 ||
        (nRet = buffer_push_buildin_type(p, rec.nDataLen)) != 0 ||
        (nRet = push_text(rec.szDescrption, p, scratch, nStrings, charset)) != 0 ||
        (nRet = push_text(rec.szExtParam, p, scratch, nStrings, charset)) != 0)
        return nRet;
    pCursor = p;
    nLen += nStrings - kScanGroupTextRoom;
    return 0;
}

int32 buffer_pop_scan_group(QDScanGroup* pRec, char*& pCursor, int32& nLeft, QD_OS_CHARSET charset)
{
    if (pCursor == nullptr || pRec == nullptr)
        return kErrNullArg;
    if (nLeft <= 0)
        return kErrEmptyRecord;
    QDScanGroup& rec = *pRec;
    char scratch[QD_CT_RECORD_SCRATCH];
    int32 nRet = 0;
    if ((nRet = buffer_pop_buildin_type(rec.nID, pCursor, nLeft)) != 0 ||
        (nRet = pop_text(rec.szName, pCursor, nLeft, scratch, charset)) != 0 ||
        (nRet = buffer_pop_buildin_type(rec.nPeriod, pCursor, nLeft)) != 0 ||
        (nRet = buffer_pop_buildin_type(rec.nPhase, pCursor, nLeft)) != 0 ||
        (nRet = buffer_pop_buildin_type(rec.nScanType, pCursor, nLeft)) != 0 ||
        (nRet = buffer_pop_buildin_type(rec.nDeviceID, pCursor, nLeft)) != 0 ||
        (nRet = buffer_pop_buildin_type(rec.nDataAddr, pCursor, nLeft)) != 0 ||
        (nRet = buffer_pop_buildin_type(rec.nDataLen, pCursor, nLeft)) != 0 ||
        (nRet = pop_text(rec.szDescrption, pCursor, nLeft, scratch, charset)) != 0 ||
        (nRet = pop_text(rec.szExtParam, pCursor, nLeft, scratch, charset)) != 0)
        return nRet;
    return 0;
}
