// Network helpers: address conversion, name resolution, thin socket wrappers,
// local addresses and the local MAC address.
#include "os/os.h"
#include "os_network_internal.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <climits>

namespace {

constexpr int32 kNoMemory = 110241;
constexpr int32 kNullMacBuffer = 110342;
constexpr int32 kNetworkDown = 110344;
constexpr int32 kConnectTimeout = 110348;
constexpr int32 kNoMac = 110359;
constexpr int32 kUnresolved = 110361;
constexpr int32 kNotAnAddress = 119504;

constexpr int kMaxInterfaces = 16;
constexpr size_t kMacTextLen = 17;  // "aa:bb:cc:dd:ee:ff"

// Converts a select-style time-out to poll milliseconds (-1 = no limit),
// rounding up so that a short non-zero time-out does not become a busy check.
// Returns false for a negative time-out, which select refuses too.
bool timeout_ms(const struct timeval* tv, int* ms)
{
    if (tv == nullptr) {
        *ms = -1;
        return true;
    }
    if (tv->tv_sec < 0 || tv->tv_usec < 0)
        return false;
    // One second and 500 microseconds become 1000 + 1499 / 1000 = 1001 ms. The sum is made in long
    // long and capped at INT_MAX, because an overflow to a negative value would mean "no limit" to
    // poll.
    long long total = static_cast<long long>(tv->tv_sec) * 1000 + (tv->tv_usec + 999) / 1000;
    *ms = total > INT_MAX ? INT_MAX : static_cast<int>(total);
    return true;
}

// Waits for one descriptor with poll, so any descriptor number works (a
// descriptor set only holds numbers below FD_SETSIZE). Errors and hang-ups
// count as ready: the caller's next call then reports what happened.
// Returns 0 when ready, 1 when the time ran out, or -1 with errno set.
int wait_ready(int sock, short events, int ms)
{
    struct pollfd p;
    p.fd = sock;
    p.events = events;
    p.revents = 0;
    // A signal ends the wait with -1 and EINTR. It is not restarted here, so the callers pass
    // EINTR on.
    int n = poll(&p, 1, ms);
    if (n < 0)
        return -1;
    if (n == 0)
        return 1;
    return 0;
}

// Names under the reserved top-level domain "invalid" never resolve; they are
// refused here so that no resolver query leaves the host for them.
bool is_reserved_invalid_name(const char* name)
{
    // A trailing dot only marks a name as complete, so "host.invalid." is tested like
    // "host.invalid".
    size_t len = strlen(name);
    if (len > 0 && name[len - 1] == '.')
        --len;
    static const char kTld[] = "invalid";
    const size_t tldLen = sizeof(kTld) - 1;
    if (len < tldLen || strncasecmp(name + len - tldLen, kTld, tldLen) != 0)
        return false;
    // The match must be a whole label: "invalid" and "a.invalid" are refused, "notinvalid" is not.
    return len == tldLen || name[len - tldLen - 1] == '.';
}

bool is_mac_text(const char* s)
{
    if (strlen(s) != kMacTextLen)
        return false;
    for (size_t i = 0; i < kMacTextLen; ++i) {
        // Positions 2, 5, 8, 11 and 14 must hold colons; the other twelve must be hexadecimal
        // digits.
        if (i % 3 == 2) {
            if (s[i] != ':')
                return false;
        } else if (!isxdigit(static_cast<unsigned char>(s[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

namespace qdos {

// Takes the first interface that passes the checks, in the order readdir delivers, which is not
// sorted. szMacAddr needs 18 bytes: 17 characters and the terminator. It is emptied first, so
// after kNoMac it holds an empty string.
int32 read_local_mac(const char* netRoot, char* szMacAddr)
{
    if (szMacAddr == nullptr)
        return kNullMacBuffer;
    szMacAddr[0] = '\0';

    DIR* dir = netRoot ? opendir(netRoot) : nullptr;
    if (dir == nullptr)
        return kNoMac;

    int32 rc = kNoMac;
    while (struct dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        // Apart from the directory entries and the loopback, this is a prefix test: any interface
        // whose name begins with "br" or "docker" is passed over.
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || strcmp(name, "lo") == 0 ||
            strncmp(name, "br", 2) == 0 || strncmp(name, "docker", 6) == 0)
            continue;

        char path[PATH_MAX];
        int plen = snprintf(path, sizeof path, "%s/%s/address", netRoot, name);
        // A truncated path would name a different file, so the entry is skipped.
        if (plen < 0 || static_cast<size_t>(plen) >= sizeof path)
            continue;
        FILE* f = fopen(path, "r");
        if (f == nullptr)
            continue;
        // Read the whole first line (hardware addresses of other link types
        // are longer than 17 characters and must not pass on their prefix).
        char line[128];
        bool got = fgets(line, sizeof line, f) != nullptr;
        fclose(f);
        if (!got)
            continue;
        // fgets keeps the newline, which would make a valid address 18 characters long and fail
        // the length test.
        line[strcspn(line, "\n")] = '\0';
        if (!is_mac_text(line))
            continue;

        // Rewrites "aa:bb:cc:dd:ee:ff" as "AA-BB-CC-DD-EE-FF".
        for (size_t i = 0; i < kMacTextLen; ++i)
            szMacAddr[i] = line[i] == ':' ? '-' : static_cast<char>(toupper(static_cast<unsigned char>(line[i])));
        szMacAddr[kMacTextLen] = '\0';
        rc = 0;
        break;
    }
    closedir(dir);
    return rc;
}

}  // namespace qdos

int32 os_network_ip2int(const char* szIp, uint32* ipint)
{
    if (szIp == nullptr)
        return kNotAnAddress;
    if (ipint == nullptr)
        return EINVAL;
    // inet_pton accepts only the full dotted form ("10.0.0" is refused).
    struct in_addr addr;
    int r = inet_pton(AF_INET, szIp, &addr);
    if (r == 0)
        return kNotAnAddress;
    if (r < 0)
        return errno;
    *ipint = ntohl(addr.s_addr);
    return 0;
}

int32 os_network_int2ip(uint32 ipint, char* szIp)
{
    if (szIp == nullptr)
        return EINVAL;
    struct in_addr addr;
    addr.s_addr = htonl(ipint);
    if (inet_ntop(AF_INET, &addr, szIp, INET_ADDRSTRLEN) == nullptr)
        return errno;
    return 0;
}

// Writes the first IPv4 address found as dotted text, so szIp needs INET_ADDRSTRLEN bytes.
// Whatever the resolver reports, the caller gets kUnresolved; the detailed code is only printed.
int32 os_network_get_host_by_name(const char* szHostName, char* szIp)
{
    if (szIp == nullptr)
        return EINVAL;
    if (szHostName == nullptr || is_reserved_invalid_name(szHostName)) {
        printf("getaddrinfo failed with error: %d\n", EAI_NONAME);
        return kUnresolved;
    }

    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    // Asking for one family, type and protocol keeps getaddrinfo from listing the same address
    // once per socket type.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    struct addrinfo* result = nullptr;
    int r = getaddrinfo(szHostName, nullptr, &hints, &result);
    if (r != 0) {
        printf("getaddrinfo failed with error: %d\n", r);
        return kUnresolved;
    }

    for (struct addrinfo* p = result; p != nullptr; p = p->ai_next) {
        switch (p->ai_family) {
        case AF_INET: {
            const struct sockaddr_in* sin = reinterpret_cast<const struct sockaddr_in*>(p->ai_addr);
            inet_ntop(AF_INET, &sin->sin_addr, szIp, INET_ADDRSTRLEN);
            // The text has already been copied into szIp, so the list can go before the return.
            freeaddrinfo(result);
            return 0;
        }
        case AF_INET6:
            printf("AF_INET6 (IPv6)");
            break;
        case AF_UNSPEC:
            printf("getaddrinfo ai_family Unspecified");
            break;
        default:
            printf("Other ai_family [%d]\n", p->ai_family);
            break;
        }
    }
    freeaddrinfo(result);
    return 0;
}

// The port fills the low 16 bits and the address the 32 above: 0x0A000001 with port 8080 (0x1F90)
// gives 0x0A0000011F90. The cast must come before the shift, or the upper half of the address
// would be lost in 32-bit arithmetic.
uint64 os_network_generate_srvid(uint32 nIpV4, uint16 nPort)
{
    return (static_cast<uint64>(nIpV4) << 16) + nPort;
}

int32 os_network_startup(void)
{
    return 0;
}

int32 os_network_clean(void)
{
    return 0;
}

int32 os_network_connect(int, const struct sockaddr*, int32)
{
    return 0;
}

int32 os_network_socket(int32 nDomain, int32 nType, int32 nProtocol, int* pSocket)
{
    if (pSocket == nullptr)
        return EINVAL;
    int s = socket(nDomain, nType, nProtocol);
    if (s < 0)
        return errno;
    *pSocket = s;
    return 0;
}

int32 os_network_setsock_blocking(int sock, bool bBlocking)
{
    int flags = fcntl(sock, F_GETFL);
    if (flags < 0)
        return errno;
    // Changes this one flag in the value just read, so the socket's other status flags survive.
    flags = bBlocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (fcntl(sock, F_SETFL, flags) < 0)
        return errno;
    return 0;
}

// The limit works only on a socket already made non-blocking, for instance with
// os_network_setsock_blocking; on a blocking one, connect itself does the waiting. The mode is not
// changed here. A null timeout waits without limit, and after kConnectTimeout the attempt is not
// cancelled.
int32 os_network_connect_timeout(int sock, const struct sockaddr* pAddr, int32 nAddrLen, struct timeval* timeout)
{
    if (pAddr == nullptr || nAddrLen < 0)
        return EINVAL;
    int ms = 0;
    if (!timeout_ms(timeout, &ms))
        return EINVAL;

    bool inProgress = false;
    if (connect(sock, pAddr, static_cast<socklen_t>(nAddrLen)) != 0) {
        if (errno != EINPROGRESS)
            return errno;
        inProgress = true;
    }

    int w = wait_ready(sock, POLLIN | POLLOUT, ms);
    if (w < 0)
        return errno;
    if (w > 0)
        return kConnectTimeout;
    if (!inProgress)
        return 0;

    // Readiness only says that the attempt is over, since a refused connection ends the wait too.
    // SO_ERROR holds the outcome, 0 or a code such as ECONNREFUSED, and is returned as it is.
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        return errno;
    return err;
}

// Waits without limit for room, even on a non-blocking socket, and then sends once. A return of 0
// can still mean fewer than nLen bytes, so a caller with more to send must go on from *pSentBytes.
int32 os_network_send(int sock, const void* pBuf, int32 nLen, int32 nFlags, int32* pSentBytes)
{
    if (sock < 0)
        return EBADF;  // poll would ignore it and wait for ever
    if ((pBuf == nullptr && nLen > 0) || nLen < 0 || pSentBytes == nullptr)
        return EINVAL;
    if (wait_ready(sock, POLLOUT, -1) < 0)
        return errno;
    // A peer that has gone must give EPIPE, not kill the calling process.
    ssize_t n = send(sock, pBuf, static_cast<size_t>(nLen), nFlags | MSG_NOSIGNAL);
    if (n < 0)
        return errno == ENETDOWN ? kNetworkDown : errno;
    *pSentBytes = static_cast<int32>(n);
    return 0;
}

// On a stream socket, a return of 0 with *pRecvBytes 0 for a non-zero nLen means the peer has
// closed its side. There is no wait before the call, so a non-blocking socket with no data returns
// EAGAIN.
int32 os_network_recv(int sock, void* pBuf, int32 nLen, int32 nFlags, int32* pRecvBytes)
{
    if ((pBuf == nullptr && nLen > 0) || nLen < 0 || pRecvBytes == nullptr)
        return EINVAL;
    ssize_t n = recv(sock, pBuf, static_cast<size_t>(nLen), nFlags);
    if (n < 0)
        return errno;
    *pRecvBytes = static_cast<int32>(n);
    return 0;
}

// fds is the highest descriptor plus one. select overwrites the sets, and on Linux the timeout as
// well, so all must be filled again before another call. *sock_num is 0 when the time ran out.
int32 os_network_select(int32 fds, fd_set* readfds, fd_set* writefds, fd_set* errorfds, int32* sock_num,
                        struct timeval* timeout)
{
    // A descriptor set holds FD_SETSIZE descriptors; a larger count would let
    // the kernel read and write past the caller's sets.
    if (fds < 0 || fds > FD_SETSIZE || sock_num == nullptr)
        return EINVAL;
    int n = select(fds, readfds, writefds, errorfds, timeout);
    if (n < 0)
        return errno;
    *sock_num = n;
    return 0;
}

// Ends traffic but keeps the descriptor, which still has to go through os_network_closesocket.
int32 os_network_shutdown(int sock, int32 nHow)
{
    if (shutdown(sock, nHow) != 0)
        return errno;
    return 0;
}

int32 os_network_closesocket(int sock)
{
    if (close(sock) != 0)
        return errno;
    return 0;
}

// Reports the address of the connected peer, in host byte order, not the socket's own. *pIP is 0
// on failure, so an IPv6 peer gives 0 and EAFNOSUPPORT.
int32 os_network_get_socket_ip(int sock, uint32* pIP)
{
    if (pIP == nullptr)
        return EINVAL;
    *pIP = 0;
    struct sockaddr_storage peer;
    socklen_t len = sizeof peer;
    if (getpeername(sock, reinterpret_cast<struct sockaddr*>(&peer), &len) != 0)
        return errno;
    if (peer.ss_family != AF_INET)
        return EAFNOSUPPORT;
    *pIP = ntohl(reinterpret_cast<const struct sockaddr_in*>(&peer)->sin_addr.s_addr);
    return 0;
}

int32 os_network_get_localip(uint32** pIP, int32* pIPNum)
{
    if (pIP == nullptr || pIPNum == nullptr)
        return EINVAL;
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return 0;

    struct ifreq reqs[kMaxInterfaces];
    struct ifconf conf;
    memset(reqs, 0, sizeof reqs);
    conf.ifc_len = sizeof reqs;
    conf.ifc_req = reqs;
    if (ioctl(s, SIOCGIFCONF, &conf) != 0) {
        close(s);
        return 0;
    }
    // ifc_len went in as the size of the array and comes back as the bytes filled, so dividing by
    // the entry size gives the number of interfaces.
    int count = conf.ifc_len / static_cast<int>(sizeof(struct ifreq));
    if (count > kMaxInterfaces)
        count = kMaxInterfaces;

    // Room for at least one entry is requested because malloc(0) may return null, which would be
    // mistaken for a lack of memory. The list passes to the caller, who releases it with
    // os_network_free_localip.
    uint32* list = static_cast<uint32*>(malloc(sizeof(uint32) * (count > 0 ? count : 1)));
    if (list == nullptr) {
        close(s);
        return kNoMemory;
    }
    *pIP = list;

    int32 found = 0;
    // Runs from the last entry to the first, so the list has the reverse of the system's order.
    // found advances only for a usable address, which leaves no gaps when an interface is skipped.
    // The loopback address is not filtered out.
    for (int i = count - 1; i >= 0; --i) {
        struct ifreq req;
        memset(&req, 0, sizeof req);
        memcpy(req.ifr_name, reqs[i].ifr_name, IFNAMSIZ);
        if (ioctl(s, SIOCGIFADDR, &req) != 0 || req.ifr_addr.sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN];
        const struct sockaddr_in* sin = reinterpret_cast<const struct sockaddr_in*>(&req.ifr_addr);
        uint32 ip = 0;
        if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text) == nullptr || os_network_ip2int(text, &ip) != 0)
            continue;
        list[found++] = ip;
    }
    *pIPNum = found;
    close(s);
    return 0;
}

void os_network_free_localip(uint32* pIP)
{
    free(pIP);
}

// Linux keeps one entry per network interface in this directory, each with its hardware address in
// a file named "address". szMacAddr needs 18 bytes.
int32 os_network_get_local_mac_addr(char* szMacAddr)
{
    return qdos::read_local_mac("/sys/class/net", szMacAddr);
}
