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

// Writes a record's fields in order with one scratch for its texts; the
// first failing step stops the rest and is the result. done() moves the
// caller's cursor past the record and corrects the request length.
class RecordWriter {
public:
    RecordWriter(char*& pCursor, QD_OS_CHARSET charset) : m_pCursor(pCursor), m_p(pCursor), m_charset(charset)
    {
        m_nRet = pCursor == nullptr ? kErrNullArg : 0;
    }
    template <typename T>
    RecordWriter& num(T v)
    {
        if (m_nRet == 0)
            m_nRet = buffer_push_buildin_type(m_p, v);
        return *this;
    }
    template <size_t N>
    RecordWriter& text(const char (&field)[N])
    {
        if (m_nRet == 0)
            m_nRet = push_text(field, m_p, m_scratch, m_nStrings, m_charset);
        return *this;
    }
    int32 done(int32& nLen, int32 nTextRoom)
    {
        if (m_nRet != 0)
            return m_nRet;
        m_pCursor = m_p;
        nLen += m_nStrings - nTextRoom;
        return 0;
    }

private:
    char*& m_pCursor;
    char* m_p;
    QD_OS_CHARSET m_charset;
    int32 m_nRet;
    int32 m_nStrings = 0;
    char m_scratch[QD_CT_RECORD_SCRATCH];
};

// Reads a record's fields in order; the first failing step stops the rest.
class RecordReader {
public:
    RecordReader(char*& pCursor, int32& nLeft, QD_OS_CHARSET charset)
        : m_p(pCursor), m_nLeft(nLeft), m_charset(charset)
    {
    }
    template <typename T>
    RecordReader& num(T& v)
    {
        if (m_nRet == 0)
            m_nRet = buffer_pop_buildin_type(v, m_p, m_nLeft);
        return *this;
    }
    template <size_t N>
    RecordReader& text(char (&field)[N])
    {
        if (m_nRet == 0)
            m_nRet = buffer_pop_string_utf8_to_sys(field, (int32)N, m_p, m_nLeft, m_scratch, QD_CT_RECORD_SCRATCH,
                                                   m_charset);
        return *this;
    }
    int32 result() const { return m_nRet; }

private:
    char*& m_p;
    int32& m_nLeft;
    QD_OS_CHARSET m_charset;
    int32 m_nRet = 0;
    char m_scratch[QD_CT_RECORD_SCRATCH];
};

// The first checks of the device and scan-group readers.
int32 check_pop(const char* pCursor, const void* pRec, int32 nLeft)
{
    if (pCursor == nullptr || pRec == nullptr)
        return kErrNullArg;
    return nLeft <= 0 ? kErrEmptyRecord : 0;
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

// ---- records -------------------------------------------------------------------

int32 buffer_push_collector(const QDCollector& rec, char*& pCursor, int32& nLen, QD_OS_CHARSET charset)
{
    RecordWriter w(pCursor, charset);
    w.text(rec.szName).num(rec.nType).text(rec.szDescription).text(rec.szExtParam);
    return w.done(nLen, kCollectorTextRoom);
}

int32 buffer_pop_collector(QDCollector& rec, char*& pCursor, int32& nLeft, QD_OS_CHARSET charset)
{
    RecordReader r(pCursor, nLeft, charset);
    r.num(rec.nID).text(rec.szName).num(rec.nType).text(rec.szDescription).text(rec.szExtParam);
    return r.num(rec.nStatusTagID).result();
}

int32 buffer_push_device(const QDDevice& rec, char*& pCursor, int32& nLen, QD_OS_CHARSET charset)
{
    RecordWriter w(pCursor, charset);
    w.num(rec.nCollectorID).text(rec.szName).text(rec.szAddr).num(rec.nPort).num(rec.nTryTime).num(rec.nTimeout);
    w.text(rec.szExtParam).num(rec.bIsPrimary).text(rec.szDescription);
    return w.done(nLen, kDeviceTextRoom);
}

int32 buffer_pop_device(QDDevice* pRec, char*& pCursor, int32& nLeft, QD_OS_CHARSET charset)
{
    int32 nRet = check_pop(pCursor, pRec, nLeft);
    if (nRet != 0)
        return nRet;
    QDDevice& rec = *pRec;
    RecordReader r(pCursor, nLeft, charset);
    r.num(rec.nID).num(rec.nCollectorID).text(rec.szName).text(rec.szAddr).num(rec.nPort).num(rec.nTryTime);
    r.num(rec.nTimeout).text(rec.szExtParam).num(rec.bIsPrimary).text(rec.szDescription);
    return r.num(rec.nStatusTagID).result();
}

int32 buffer_push_scan_group(const QDScanGroup& rec, char*& pCursor, int32& nLen, QD_OS_CHARSET charset)
{
    RecordWriter w(pCursor, charset);
    w.text(rec.szName).num(rec.nPeriod).num(rec.nPhase).num(rec.nScanType).num(rec.nDeviceID).num(rec.nDataAddr);
    w.num(rec.nDataLen).text(rec.szDescrption).text(rec.szExtParam);
    return w.done(nLen, kScanGroupTextRoom);
}

int32 buffer_pop_scan_group(QDScanGroup* pRec, char*& pCursor, int32& nLeft, QD_OS_CHARSET charset)
{
    int32 nRet = check_pop(pCursor, pRec, nLeft);
    if (nRet != 0)
        return nRet;
    QDScanGroup& rec = *pRec;
    RecordReader r(pCursor, nLeft, charset);
    r.num(rec.nID).text(rec.szName).num(rec.nPeriod).num(rec.nPhase).num(rec.nScanType).num(rec.nDeviceID);
    r.num(rec.nDataAddr).num(rec.nDataLen).text(rec.szDescrption).text(rec.szExtParam);
    return r.result();
}
