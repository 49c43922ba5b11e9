/*
 * Keeps one shared connection record per peer key and counts its holders. Connect returns the
 * registered record or builds one, connecting to the host and, when bRy is set, to the backup as
 * well, then probing which of them is active. Disconnect undoes this in reverse once the last
 * holder leaves. Both run under mtx_map_, which guards the two maps.
 */
#include "NetClientMgr.h"

#include "QD3Proto.h"

namespace qd3 {
namespace utility {

int32 cc3_query_ry_status(HSERVER hServer, int32* pRyStatus, int32 nTimeout)
{
    qdproto::CQD3Proto::Buffer request;
    qdproto::CQD3Proto::proto_cc3_query_ry_status_1(nTimeout, request);
    int32 rc = netclient_send(hServer, request.data(), int32(request.size()), nTimeout);
    if (rc != 0)
        return rc;
    char* reply = nullptr;
    int32 length = 0;
    rc = netclient_recv(hServer, &reply, &length, nTimeout);
    if (rc == 0) {
        int32 status = 0;
        rc = qdproto::CQD3Proto::proto_cc3_query_ry_status_4(reply, length, status);
        if (rc == 0 && pRyStatus != nullptr)
            *pRyStatus = status;
    }
    // Reached whether receive or decode failed, so the reply buffer is released on each path past
    // the send.
    netclient_free(reply);
    return rc;
}

NetClientMgr::NetClientMgr(unsigned long thread_capacity, unsigned long check_interval)
    : thread_group_(thread_capacity, check_interval)
{
}

NetConnection* NetClientMgr::Connect(const NetPeer& peer, int& error)
{
    error = 0;
    const NetPeer::Key key = peer.key();
    // Held through the network calls below, so a second Connect for the same peer waits and then
    // finds this record instead of creating a duplicate.
    std::lock_guard<std::mutex> lock(mtx_map_);
    auto found = map_net_.find(key);
    if (found != map_net_.end()) {
        ++map_count_[found->second];
        return found->second;
    }

    NetConnection* net = new NetConnection(peer);
    {
        std::unique_lock<std::shared_mutex> netLock(net->mtx_);
        int32 hostCode = netclient_connect(&net->hserver_, peer.ipv4.c_str(), peer.port, peer.timeout);
        if (!net->bRy) {
            error = hostCode;
        } else {
            const int32 bakCode =
                netclient_connect(&net->hserver_bak_, peer.ipv4_bak.c_str(), peer.port_bak, peer.timeout);
            net->bHostActive = false;
            net->bBakActive = false;
            if (hostCode != 0) {
                // With the host unreachable, a connected backup counts as active without being
                // asked for its status.
                net->bBakActive = (bakCode == 0);
            } else {
                int32 status = 0;
                hostCode = cc3_query_ry_status(net->hserver_, &status, peer.timeout);
                if (hostCode == 0 && status == 1) {
                    net->bHostActive = true;
                } else if (bakCode == 0) {
                    status = 0;
                    hostCode = cc3_query_ry_status(net->hserver_bak_, &status, peer.timeout);
                    if (hostCode == 0 && status == 1)
                        net->bBakActive = true;
                }
            }
            // One connected node is enough: host failed and backup 0 gives 0.
            error = (hostCode != 0 && bakCode != 0) ? hostCode : 0;
        }
    }
    // Registered even when error is set, so the caller still holds one count and must call
    // Disconnect.
    map_net_[key] = net;
    map_count_[net] = 1;
    thread_group_.InsertNet(net);
    return net;
}

void NetClientMgr::Disconnect(NetConnection* net)
{
    if (net == nullptr)
        return;
    const NetPeer::Key key = net->peer_.key();
    std::lock_guard<std::mutex> lock(mtx_map_);
    auto found = map_net_.find(key);
    if (found == map_net_.end()) {
        thread_group_.EraseNet(net);
        return;
    }
    if (found->second != net)
        return;
    auto count = map_count_.find(net);
    // After two Connects the count is 2: the first Disconnect lowers it to 1 and returns, the
    // second goes on to close.
    if (count != map_count_.end() && count->second > 1) {
        --count->second;
        return;
    }
    thread_group_.EraseNet(net);
    if (count != map_count_.end())
        map_count_.erase(count);
    map_net_.erase(found);
    {
        // The mutex is a member of net, so this scope must end before the delete; destroying a
        // locked mutex is undefined behaviour.
        std::unique_lock<std::shared_mutex> netLock(net->mtx_);
        netclient_disconnect(net->hserver_);
        netclient_disconnect(net->hserver_bak_);
        net->hserver_ = nullptr;
        net->hserver_bak_ = nullptr;
        net->pwd_.clear();
    }
    delete net;
}

void NetClientMgr::StopThread()
{
    thread_group_.StopThread();
}

void NetClientMgr::StopAllThreads()
{
    thread_group_.StopAll();
}

void NetClientMgr::SetCheckInterval(int n)
{
    thread_group_.SetCheckInterval(n);
}

}  // namespace utility
}  // namespace qd3
