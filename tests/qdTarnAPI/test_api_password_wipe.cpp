// Passwords leave no copies behind: after each call that carries one, a scan
// of the process's writable memory (heap, stacks of every thread, data
// segments) finds it only in the caller's own buffer, plus the stored login
// while the session lasts. The servers run as the qdsim program, a separate
// process, so that their copies of what they received are not in the scan.
// ctest-label: process
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Impl.h"
#include "TarnAPI.h"
#include "qdAPIMgr.h"
#include "sim/qdsim_process.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QD_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QD_SANITIZED 1
#endif
#endif

namespace {

// The occurrences of the n bytes at needle in every readable and writable
// mapping of the process (the needle's own buffer among them).
size_t CountInMemory(const char* needle, size_t n)
{
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr)
        return 0;
    size_t found = 0;
    char line[512];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long start = 0;
        unsigned long end = 0;
        char perms[5] = {};
        if (std::sscanf(line, "%lx-%lx %4s", &start, &end, perms) != 3)
            continue;
        if (perms[0] != 'r' || perms[1] != 'w' || std::strstr(line, "[vvar") != nullptr)
            continue;
        const char* p = reinterpret_cast<const char*>(start);
        const char* const stop = reinterpret_cast<const char*>(end);
        while (p < stop) {
            const void* hit = memmem(p, size_t(stop - p), needle, n);
            if (hit == nullptr)
                break;
            ++found;
            p = static_cast<const char*>(hit) + 1;
        }
    }
    std::fclose(maps);
    return found;
}

// A password held by the caller in one buffer of its own, wiped at the end.
class CallerSecret {
public:
    explicit CallerSecret(const char* text) { std::snprintf(buf_, sizeof buf_, "%s", text); }
    ~CallerSecret() { explicit_bzero(buf_, sizeof buf_); }
    const char* c_str() const { return buf_; }
    size_t Copies() const { return CountInMemory(buf_, std::strlen(buf_)); }

private:
    char buf_[64];
};

qd3::api::QdapiMgr& Mgr() { return *qd3::api::GetImpl().globalvar.ptr_qdapi_mgr_; }

class PasswordWipe : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifdef QD_SANITIZED
        GTEST_SKIP() << "a sanitizer's shadow memory and quarantine are no part of the scan";
#endif
        sim_ = std::make_unique<qdsim::Qdsim>(std::vector<std::string>{"--cc", "127.0.0.1:0", "--dn", "127.0.0.1:0"});
        ASSERT_EQ(sim_->control("datanode cc1 dn2 127.0.0.1 " + std::to_string(sim_->ports["dn2"])), "ok 1");
        ASSERT_EQ(sim_->control("user admin Adm1nLogin7pw"), "ok");
        QD3Connection c{};
        std::snprintf(c.szAddress, sizeof c.szAddress, "127.0.0.1");
        c.nPort = sim_->ports["cc1"];
        c.nTimeout = 3;
        ASSERT_EQ(nt3_connect(&c), 0);
        connected_ = true;
        // A data node connected, so that a login reaches it too. Its worker
        // logs in again on its first pass; that pass is put off past the
        // test, whose counts would otherwise see the worker's copy in flight.
        Mgr().SetCheck(3600);
        ASSERT_TRUE(Mgr().FindQdapi(1));
    }
    void TearDown() override
    {
        if (connected_)
            nt3_disconnect();
        Mgr().SetCheck(qd3::api::ThreadQdapi::nDEFAULT_CHECK_INTERVAL);
        sim_.reset();
    }

    std::unique_ptr<qdsim::Qdsim> sim_;
    bool connected_ = false;
};

const int32 kNoConnection = 117804;

TEST_F(PasswordWipe, OnlyTheCallersBufferAndTheStoredLoginHoldAPassword)
{
    // Short passwords sit inside a text object, long ones beside it: both.
    for (const char* text : {"Chk5pw", "Chk5pwLongerThanFifteen"}) {
        CallerSecret pwd(text);
        EXPECT_NE(sc3_check_auth("admin", pwd.c_str()), kNoConnection);
        EXPECT_EQ(pwd.Copies(), 1u) << "sc3_check_auth, " << std::strlen(text) << " bytes";
    }
    const char* const changes[][2] = {{"Old5pw", "New5pw"}, {"Old5pwLongerThanFifteen", "New5pwLongerThanFifteen"}};
    for (const auto& change : changes) {
        const char* text = change[0];
        CallerSecret oldPwd(text);
        CallerSecret newPwd(change[1]);
        EXPECT_NE(sc3_modify_password("admin", oldPwd.c_str(), newPwd.c_str()), kNoConnection);
        EXPECT_EQ(oldPwd.Copies(), 1u) << "sc3_modify_password, old, " << std::strlen(text) << " bytes";
        EXPECT_EQ(newPwd.Copies(), 1u) << "sc3_modify_password, new, " << std::strlen(text) << " bytes";
    }
    for (const char* text : {"Rst5pw", "Rst5pwLongerThanFifteen"}) {
        CallerSecret pwd(text);
        EXPECT_NE(sc3_reset_password("second", pwd.c_str()), kNoConnection);
        EXPECT_EQ(pwd.Copies(), 1u) << "sc3_reset_password, " << std::strlen(text) << " bytes";
    }
    for (const char* text : {"Add5pw", "Add5pwLongerThanFifteen"}) {
        QD3SecUser user{};
        std::snprintf(user.szUserName, sizeof user.szUserName, "added%zu", std::strlen(text));
        std::snprintf(user.szPasswd, sizeof user.szPasswd, "%s", text);
        EXPECT_NE(sc3_add_user(&user), kNoConnection);
        EXPECT_EQ(CountInMemory(user.szPasswd, std::strlen(text)), 1u) << "sc3_add_user, " << std::strlen(text)
                                                                          << " bytes";
        explicit_bzero(user.szPasswd, sizeof user.szPasswd);
    }

    // The login: the caller's buffer, and the stored pair in its two homes
    // (the config-centre connection for re-logins, the data-node workers).
    {
        CallerSecret pwd("Adm1nLogin7pw");
        ASSERT_EQ(sc3_login("admin", pwd.c_str()), 0);
        EXPECT_EQ(pwd.Copies(), 3u) << "sc3_login while the session lasts";
        ASSERT_EQ(nt3_disconnect(), 0);
        connected_ = false;
        EXPECT_EQ(pwd.Copies(), 1u) << "after the session";
    }
}

}  // namespace
