// Registry of config-centre connections: one record per peer, counted per
// Connect, handed to the checking threads while it lives.
#ifndef QD3_NETCLIENTMGR_H
#define QD3_NETCLIENTMGR_H

#include <map>
#include <mutex>

#include "ConnectThreadGroup.h"
#include "NetConnection.h"

namespace qd3 {
namespace utility {

// Asks one node whether it is the active one (1) or not (0). The status is
// written only on success; the result is the first failing code of send,
// receive and decode.
int32 cc3_query_ry_status(HSERVER hServer, int32* pRyStatus, int32 nTimeout);

class NetClientMgr {
public:
    NetClientMgr(unsigned long thread_capacity, unsigned long check_interval);
    NetClientMgr(const NetClientMgr&) = delete;
    NetClientMgr& operator=(const NetClientMgr&) = delete;

    // The connection of the peer, new or already registered (never null).
    // error: 0, or the code of a new connection that no node answered.
    NetConnection* Connect(const NetPeer& peer, int& error);
    // Drops one hold; the last closes both handles and deletes the record.
    void Disconnect(NetConnection* net);
    void StopThread();
    // Stops every checking thread for good (library shutdown).
    void StopAllThreads();
    ThreadGroup& Threads() { return thread_group_; }
    void SetCheckInterval(int n);

private:
    ThreadGroup thread_group_;
    std::mutex mtx_map_;
    std::map<NetPeer::Key, NetConnection*> map_net_;
    std::map<NetConnection*, unsigned long> map_count_;
};

}  // namespace utility
}  // namespace qd3

#endif
