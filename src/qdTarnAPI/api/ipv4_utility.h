// Dotted IPv4 addresses as the connection code uses them: the rule for a
// usable address, the split of an address field that holds two addresses
// (servers on two networks), and host-name resolution.
#ifndef QD3_IPV4_UTILITY_H
#define QD3_IPV4_UTILITY_H

#include <cstring>
#include <string>

#include "os/os.h"

namespace qd3 {
namespace utility {

class IPv4Utility {
public:
    // Length of the longest dotted text, "255.255.255.255".
    static const int nIPV4_IP_MAX_LEN = 15;

    // Exactly four groups of at most 255 (leading zeros allowed), at most
    // 15 characters, not "0.0.0.0"; of the loopback range only "127.0.0.1".
    static bool IsGoodIP(const char* ip)
    {
        if (ip == nullptr || ip[0] == '.')
            return false;
        int dots = 0;
        int group = 0;
        int i = 0;
        for (; ip[i] != '\0'; ++i) {
            if (i >= nIPV4_IP_MAX_LEN)
                return false;
            const char c = ip[i];
            if (c == '.') {
                if (ip[i - 1] == '.')
                    return false;
                group = 0;
                ++dots;
            } else if (c >= '0' && c <= '9') {
                group = group * 10 + (c - '0');
                if (group > 255)
                    return false;
            } else {
                return false;
            }
        }
        if (dots != 3 || i == 0 || ip[i - 1] == '.' || std::strcmp(ip, "0.0.0.0") == 0)
            return false;
        if (std::strncmp(ip, "127", 3) == 0 && std::strcmp(ip, "127.0.0.1") != 0)
            return false;
        return true;
    }

    // Splits at the first "/" (else the first backslash); false and the
    // outputs untouched without a separator, else whether both parts are good.
    static bool IsTwoGoodIP(const std::string& ip, std::string& ip1, std::string& ip2)
    {
        size_t sep = ip.find('/');
        if (sep == std::string::npos)
            sep = ip.find('\\');
        if (sep == std::string::npos)
            return false;
        ip1 = ip.substr(0, sep);
        ip2 = ip.substr(sep + 1);
        return IsGoodIP(ip1.c_str()) && IsGoodIP(ip2.c_str());
    }

    // First and second address of an address field: (address, "") for one
    // good address, the two parts for a joined pair, else ("", "").
    static bool GetAllIP(const std::string& ip, std::string& ip1, std::string& ip2)
    {
        ip1.clear();
        ip2.clear();
        if (IsGoodIP(ip.c_str()))
            ip1 = ip;
        return IsTwoGoodIP(ip, ip1, ip2);
    }

    // The address itself when it is good, else the host name resolved; ""
    // when it cannot be resolved.
    static std::string ParseAddressToIP(const std::string& addr)
    {
        if (IsGoodIP(addr.c_str()))
            return addr;
        return GetIPByMachineName(addr);
    }

    static std::string GetIPByMachineName(const std::string& name)
    {
        if (name.empty())
            return std::string();
        if (os_network_startup() != 0)
            return std::string();
        char buf[64];
        std::memset(buf, 0, sizeof(buf));
        const int32 rc = os_network_get_host_by_name(name.c_str(), buf);
        os_network_clean();
        buf[sizeof(buf) - 1] = '\0';
        return rc == 0 ? std::string(buf) : std::string();
    }
};

}  // namespace utility
}  // namespace qd3

#endif
