#include "GlobleVar.h"

#include <cstring>

namespace qd3 {
namespace api {

void HashTag::insert(uint32 nTagID, QD3_TAG_TYPE nType)
{
    std::unique_lock<std::shared_mutex> lock(rw_mtx_);
    map_.emplace(nTagID, nType);
}

bool HashTag::find(uint32 nTagID, QD3_TAG_TYPE& nType) const
{
    std::shared_lock<std::shared_mutex> lock(rw_mtx_);
    auto it = map_.find(nTagID);
    if (it == map_.end())
        return false;
    nType = it->second;
    return true;
}

void HashTag::erase(uint32 nTagID)
{
    std::unique_lock<std::shared_mutex> lock(rw_mtx_);
    map_.erase(nTagID);
}

void HashTagNameID::insert(std::string strName, uint32 nTagID)
{
    std::unique_lock<std::shared_mutex> lock(rw_mtx_);
    map_[std::move(strName)] = nTagID;
}

bool HashTagNameID::find(std::string strName, uint32& nTagID) const
{
    std::shared_lock<std::shared_mutex> lock(rw_mtx_);
    auto it = map_.find(strName);
    if (it == map_.end())
        return false;
    nTagID = it->second;
    return true;
}

void HashTagNameID::erase(std::string strName)
{
    std::unique_lock<std::shared_mutex> lock(rw_mtx_);
    map_.erase(strName);
}

void HashTagNameID::getalltag(std::vector<std::string>& names)
{
    std::unique_lock<std::shared_mutex> lock(rw_mtx_);
    names.reserve(names.size() + map_.size());
    for (const auto& kv : map_)
        names.push_back(kv.first);
}

void HashTagIDName::insert(uint32 nTagID, std::string strName)
{
    std::unique_lock<std::shared_mutex> lock(rw_mtx_);
    map_[nTagID] = std::move(strName);
}

bool HashTagIDName::find(uint32 nTagID, std::string& strName) const
{
    std::shared_lock<std::shared_mutex> lock(rw_mtx_);
    auto it = map_.find(nTagID);
    if (it == map_.end())
        return false;
    strName = it->second;
    return true;
}

void HashTagIDName::erase(uint32 nTagID)
{
    std::unique_lock<std::shared_mutex> lock(rw_mtx_);
    map_.erase(nTagID);
}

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
