// A client connected to the simulated config centre, whose security store
// answers the security commands and keeps what it decoded.
#ifndef QDTARN_SEC_FIXTURE_H
#define QDTARN_SEC_FIXTURE_H

#include <cstring>
#include <string>
#include <vector>

#include "QDIterator.h"
#include "cc_connect_fixture.h"

namespace sectest {

using qdsim::SecDecoded;
using qdsim::SimCcSecurity;
using Fields = std::vector<std::string>;

// A C record with its text fields set (cut to the field).
template <size_t N>
void Set(char (&field)[N], const std::string& text)
{
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

inline QD3SecTrust Trust(const std::string& name, const std::string& start, const std::string& end,
                         const std::string& user)
{
    QD3SecTrust t;
    Set(t.szTrustName, name);
    Set(t.szStartIP, start);
    Set(t.szEndIP, end);
    Set(t.szUserName, user);
    return t;
}

inline QD3SecACRule Rule(const std::string& name, const std::string& start, const std::string& end,
                         const std::string& user, bool allow)
{
    QD3SecACRule r;
    std::memset(&r, 0, sizeof(r));
    Set(r.szRuleName, name);
    Set(r.szStartIP, start);
    Set(r.szEndIP, end);
    Set(r.szUserName, user);
    r.bIsAllow = allow;
    return r;
}

inline QD3SecItem Item(const std::string& own, const std::string& operate, int8 security)
{
    QD3SecItem i;
    std::memset(&i, 0, sizeof(i));
    Set(i.szOwnGroupName, own);
    Set(i.szOperateGroupName, operate);
    i.nSecurity = security;
    return i;
}

class Sec : public cctest::CcConnect {
protected:
    void SetUp() override
    {
        CcConnect::SetUp();
        QD3Connection c = cctest::Conn("127.0.0.1", host_->port());
        ASSERT_EQ(nt3_connect(&c), 0);
        host_->server().clearLog();
    }
    void TearDown() override
    {
        qd3::api::g_nCacheCapacity = qd3::api::CGlobalVar::nCACHE_CAPACITY;
        CcConnect::TearDown();
    }
    SimCcSecurity& Store() { return host_->security(); }
    // Requests of the security commands received since the last clear.
    size_t SecurityRequests() const
    {
        size_t n = 0;
        for (const qdsim::Request& r : host_->server().requests())
            n += r.command >= qdsim::kCcCmdAddUser && r.command <= qdsim::kCcCmdDeleteAcRule;
        return n;
    }
    // The fields the store decoded from the last request of a command.
    Fields Last(int32 command)
    {
        const std::vector<SecDecoded> all = Store().decoded();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->command == command)
                return it->fields;
        return {"(none)"};
    }
    // Every item of a result set until the step that does not give 0,
    // whose code lands in end; the handle is freed.
    template <class T>
    std::vector<T> Drain(QD3HANDLE h, int32& end, size_t limit = 100000)
    {
        std::vector<T> items;
        T item;
        while (items.size() < limit && (end = ut3_get_item_step(h, &item)) == 0)
            items.push_back(item);
        ut3_free_handle(h);
        return items;
    }
};

}  // namespace sectest

#endif
