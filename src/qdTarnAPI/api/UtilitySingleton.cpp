/*
 * Creates the process-wide object and its connection registry on demand; whichever of the create
 * and get calls comes first fixes the thread count and interval, and later arguments are ignored.
 */
#include "UtilitySingleton.h"

namespace qd3 {
namespace utility {

UtilitySingleton* UtilitySingleton::Instance()
{
    static UtilitySingleton* instance = new UtilitySingleton();
    return instance;
}

void UtilitySingleton::CreateNetClientMgr(unsigned long threads, unsigned long interval)
{
    std::unique_lock<std::shared_mutex> lock(mtx_net_client_mgr_);
    if (net_client_mgr_ != nullptr)
        return;
    net_client_mgr_ = new NetClientMgr(threads == 0 ? 1 : threads, interval == 0 ? nCHECK_INTERVAL : interval);
}

NetClientMgr* UtilitySingleton::GetNetClientMgr()
{
    // Exclusive, since this getter may create the registry.
    std::unique_lock<std::shared_mutex> lock(mtx_net_client_mgr_);
    if (net_client_mgr_ == nullptr)
        net_client_mgr_ = new NetClientMgr(nTHREAD_CAPACITY, nCHECK_INTERVAL);
    return net_client_mgr_;
}

}  // namespace utility
}  // namespace qd3
