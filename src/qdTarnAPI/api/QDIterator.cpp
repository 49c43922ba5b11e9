#include "QDIterator.h"

#include "GlobleVar.h"
#include "live_handles.h"

namespace qd3 {
namespace api {

std::atomic<int32> g_nCacheCapacity{CGlobalVar::nCACHE_CAPACITY};

namespace {

qdcommon::LiveHandles& live_result_sets()
{
    static auto* l = new qdcommon::LiveHandles;  // never destroyed: result sets may outlive exit handlers
    return *l;
}

}  // namespace

CITBase::CITBase()
{
    // Unregistered for want of memory, it is refused like an unknown handle.
    live_result_sets().add(this);
}

CITBase::~CITBase() { live_result_sets().claim(this); }

CITBase* FromHandle(void* h)
{
    return h != nullptr && live_result_sets().contains(h) ? static_cast<CITBase*>(h) : nullptr;
}

CITBase* ClaimHandle(void* h)
{
    return h != nullptr && live_result_sets().claim(h) ? static_cast<CITBase*>(h) : nullptr;
}

}  // namespace api
}  // namespace qd3
