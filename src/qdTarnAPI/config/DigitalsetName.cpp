// The state name of a digital tag's value, from the client's digital-set
// cache alone.
#include <cstring>
#include <shared_mutex>

#include "../api/Impl.h"
#include "../api/api_codes.h"

namespace qd3 {
namespace api {

namespace {

const size_t nSTATE_NAME_BYTES = 64;

}  // namespace

int32 Impl::pt3_query_digitalset_state_name(uint32 nTagID, int32 nStateValue, char* szDSStateName)
{
    if (szDSStateName == nullptr)
        return EC_QD3_NULL_ARG;
    const PtDigitalsetCache& cache = globalvar.digitalset_cache;
    // Held until the name is copied out: the iterators below point into maps that
    // pt3_cache_digitalsets changes under the exclusive lock.
    std::shared_lock<std::shared_mutex> lock(cache.mtx);
    const auto tag = cache.m_mapID2DigitalSetName.find(nTagID);
    if (tag == cache.m_mapID2DigitalSetName.end())
        return -1;
    const auto set = cache.m_mapDigitalSetName2Map.find(tag->second);
    // A tag can be known while its set has no states yet, since the cache fill stores tag names
    // first; that also gives -1.
    if (set == cache.m_mapDigitalSetName2Map.end())
        return -1;
    const auto state = set->second.find(nStateValue);
    if (state == set->second.end())
        return -1;
    // The caller's buffer must hold 64 bytes. At most 63 are copied, so the last stays NUL.
    std::memset(szDSStateName, 0, nSTATE_NAME_BYTES);
    std::strncpy(szDSStateName, state->second.c_str(), nSTATE_NAME_BYTES - 1);
    return 0;
}

}  // namespace api
}  // namespace qd3
