// Helpers shared by the utility, redundancy and backup operations.
#ifndef QD_QDAPIUT_H
#define QD_QDAPIUT_H

#include "GlobalManager.h"
#include "data_types.h"
#include "os/os_language.h"
#include "qdAPI.h"
#include "qdNetClient.h"

namespace qd_api_ut {

// Caller-facing character set <-> the OS layer's selector: 1 and 2 map onto
// each other, every other value onto the system set.
QD_OS_CHARSET convert_qd_charset(QD_CHARSET charset);
QD_CHARSET convert_qd_os_charset(QD_OS_CHARSET charset);

// A reply buffer of the transport, released on every path.
struct ReplyBuf {
    char* p = nullptr;
    int32 n = 0;
    ReplyBuf() = default;
    ReplyBuf(const ReplyBuf&) = delete;
    ReplyBuf& operator=(const ReplyBuf&) = delete;
    ~ReplyBuf() { netclient_free(p); }
};

// How a request reaches the record's sides.
enum class Route {
    Active,   // the active side
    Both,     // inactive side first, the active side's reply counts
    HostOnly  // the host, receive time reduced by the send time
};

// Writes the 6-byte head of a request into pBuf.
void pack_head(char* pBuf, uint16 nCommand, uint16 nTimeOut, uint8 nVersion = 0);

// Exchanges a request on a record: the transport's or exchange's code.
int32 exchange(ServerIDInfo& server, Route route, const char* pSend, int32 nLenSend, ReplyBuf& reply,
               int32 nTimeOut);

// Exchanges a bare head of the command with the record's timeout.
int32 exchange_bare(ServerIDInfo& server, uint16 nCommand, Route route, ReplyBuf& reply, uint8 nVersion = 0);

}  // namespace qd_api_ut

#endif
