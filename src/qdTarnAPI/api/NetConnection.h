// One config-centre connection: the peer as given, the transport handles of
// host and backup, which of them is active, and the login to renew after a
// reconnect.
#ifndef QD3_NETCONNECTION_H
#define QD3_NETCONNECTION_H

#include <atomic>
#include <cstring>
#include <shared_mutex>
#include <string>

#include "data_types.h"
#include "qdNetClient.h"
#include "secret_text.h"

namespace qd3 {
namespace utility {

enum NET_PEER_TYPE {
    NET_PEER_BAD_NODE = -1,
    NET_PEER_NAME_NODE = 0,
    NET_PEER_DATA_NODE = 1,
};

class NetPeer {
public:
    // Registry key: the host address and port; the backup plays no part.
    struct Key {
        std::string addr;
        uint16 port = 0;
        bool operator<(const Key& o) const { return addr < o.addr || (addr == o.addr && port < o.port); }
        bool operator==(const Key& o) const { return addr == o.addr && port == o.port; }
    };

    NetPeer() = default;
    // Copies every field but the type.
    NetPeer(const NetPeer& o) { *this = o; }
    NetPeer& operator=(const NetPeer& o)
    {
        ipv4 = o.ipv4;
        port = o.port;
        ipv4_bak = o.ipv4_bak;
        port_bak = o.port_bak;
        timeout = o.timeout;
        return *this;
    }
    Key key() const { return Key{ipv4, port}; }

    NET_PEER_TYPE type = NET_PEER_BAD_NODE;
    std::string ipv4;
    uint16 port = 0;
    std::string ipv4_bak;  // empty: no backup
    uint16 port_bak = 0;
    int32 timeout = 0;     // seconds, of every transport call and probe
};

class NetConnection {
public:
    explicit NetConnection(const NetPeer& peer)
        : bRy(!peer.ipv4_bak.empty() && peer.port_bak != 0), peer_(peer)
    {
    }
    NetConnection(const NetConnection&) = delete;
    NetConnection& operator=(const NetConnection&) = delete;

    // Guards the handles and the stored login; exchanges hold it shared.
    std::shared_mutex mtx_;
    HSERVER hserver_ = nullptr;
    HSERVER hserver_bak_ = nullptr;
    std::atomic<bool> bHostActive{false};
    std::atomic<bool> bBakActive{false};
    const bool bRy;
    const NetPeer peer_;
    std::string user_;
    qd_secret::SecretText pwd_;
    // Counts the logins stored, so that a re-login checked against an older
    // pair never replaces a newer one.
    uint64 login_gen_ = 0;
};

}  // namespace utility
}  // namespace qd3

#endif
