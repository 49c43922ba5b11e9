#include "QDIterator.h"

#include <new>

#include "GlobleVar.h"
#include "live_handles.h"

namespace qd3 {
namespace api {

std::atomic<int32> g_nCacheCapacity{CGlobalVar::nCACHE_CAPACITY};

namespace {

qdcommon::LiveHandles& live_result_sets()
{
    static auto* l = new qdcommon::LiveHandles(1);  // never destroyed: result sets may outlive exit handlers
    return *l;
}

}  // namespace

CITBase::CITBase() : m_handle(live_result_sets().add(this))
{
    // A set no handle can reach is no result: the creating call fails as
    // out of memory (110241) instead of handing out a null handle.
    if (m_handle == nullptr)
        throw std::bad_alloc();
}

CITBase::~CITBase()
{
    if (m_handle != nullptr)
        live_result_sets().claim(m_handle);
}

void* ToHandle(CITBase* it) { return it == nullptr ? nullptr : it->Handle(); }

CITBase* FromHandle(void* h)
{
    return h == nullptr ? nullptr : static_cast<CITBase*>(live_result_sets().find(h));
}

CITBase* ClaimHandle(void* h)
{
    return h == nullptr ? nullptr : static_cast<CITBase*>(live_result_sets().claim(h));
}

}  // namespace api
}  // namespace qd3
