/*
 * Gives string and blob snapshot entries buffers of their own, and copies or replaces the config
 * centre's addresses as one unit under a mutex.
 */
#include "GlobleVar.h"

#include <cstring>

namespace qd3 {
namespace api {

SnCached::SnCached(uint32 nTagID, const QD3Record* pSn) : m_sn(*pSn), m_nTagID(nTagID)
{
    if (m_sn.nTagType == QD3_TAG_TYPE_STRING || m_sn.nTagType == QD3_TAG_TYPE_BLOB) {
        const uint16 n = pSn->value.strBlob.nLenBuf;
        char* copy = new char[n];
        // A record that claims bytes but carries no buffer gives zeros.
        if (n > 0 && pSn->value.strBlob.pBuf != nullptr)
            std::memcpy(copy, pSn->value.strBlob.pBuf, n);
        else if (n > 0)
            std::memset(copy, 0, n);
        // Until here pBuf still held the caller's pointer, copied with the record; a length of 0
        // also gets an array to release.
        m_sn.value.strBlob.pBuf = copy;
    }
}

CCSrvInfo CGlobalVar::get_cc_srvinfo() const
{
    std::lock_guard<std::mutex> lock(mtx_cc_srvinfo_);
    return cc_srvinfo;
}

void CGlobalVar::set_cc_srvinfo(const CCSrvInfo& info)
{
    std::lock_guard<std::mutex> lock(mtx_cc_srvinfo_);
    cc_srvinfo = info;
}

}  // namespace api
}  // namespace qd3
