// Passwords leave no copies behind, seen two ways over every call that
// carries one: after the call, a scan of the process's writable memory
// (heap, stacks of every thread, data segments) finds it only in the
// caller's own buffer, plus the stored login while the session lasts; and
// during the call, no block the program gives back holds it (the scan cannot
// see that: the allocator writes over the start of a freed block, and the
// rest of it may still hold the text). The servers run as the qdsim program,
// a separate process, so that their copies of what they received are in
// neither the scan nor the blocks this process frees.
// The replaced operator new and delete below are in force for the whole
// program, so it holds these tests alone.
// ctest-label: process
// ctest-program: own
#include <gtest/gtest.h>

#include <alloca.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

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

// A text held with each byte xor-ed with a mask, and looked for byte by
// byte, so that a search leaves no plain copy of it in any frame. The C
// library's search routines keep one in theirs, which a scan of that stack
// then counts as a copy left by the calls under test.
class MaskedText {
public:
    static constexpr size_t kMaxSize = 64;

    MaskedText() = default;
    explicit MaskedText(const char* text)
    {
        while (size_ < kMaxSize && text[size_] != '\0') {
            bytes_[size_] = static_cast<unsigned char>(text[size_] ^ kMask);
            ++size_;
        }
    }

    // The first occurrence in [p, stop), or null.
    const unsigned char* FindIn(const unsigned char* p, const unsigned char* stop) const
    {
        if (size_ == 0)
            return nullptr;
        for (; size_t(stop - p) >= size_; ++p)
            if (At(p))
                return p;
        return nullptr;
    }

private:
    static constexpr unsigned char kMask = 0xA5;  // not 0: no masked byte equals its plain one

    bool At(const unsigned char* p) const
    {
        for (size_t i = 0; i < size_; ++i)
            if ((p[i] ^ kMask) != bytes_[i])
                return false;
        return true;
    }

    size_t size_ = 0;
    unsigned char bytes_[kMaxSize] = {};
};

// The texts looked for in each block given back while on is set (masked,
// so that the watch holds no copy of its own), and what was found. Every
// block is zeroed to its usable size when it is handed out, so what a freed
// block holds was written while it was in use, not left there by an earlier
// owner of the memory.
struct FreeWatch {
    static constexpr int kMaxTexts = 2;
    static constexpr int kMaxKept = 8;
    std::atomic<bool> on{false};
    std::atomic<int> inside{0};  // frees being searched right now
    MaskedText texts[kMaxTexts];
    int count = 0;
    std::atomic<int> found{0};
    std::atomic<size_t> sizes[kMaxKept] = {};  // of the first blocks found
};
FreeWatch g_watch;

}  // namespace

#define QD_TEST_DELETE 1
#include "replaced_new.h"
#ifdef QD_REPLACED_NEW
static void* TestNew(std::size_t n)
{
    void* p = std::malloc(n != 0 ? n : 1);
    if (p == nullptr)
        throw std::bad_alloc();
    std::memset(p, 0, malloc_usable_size(p));
    return p;
}

static void TestDelete(void* p) noexcept
{
    g_watch.inside.fetch_add(1);
    if (g_watch.on.load()) {
        const auto* block = static_cast<const unsigned char*>(p);
        const size_t n = malloc_usable_size(p);
        for (int i = 0; i < g_watch.count; ++i) {
            if (g_watch.texts[i].FindIn(block, block + n) == nullptr)
                continue;
            const int k = g_watch.found.fetch_add(1);
            if (k < FreeWatch::kMaxKept)
                g_watch.sizes[k].store(n);
            break;
        }
    }
    g_watch.inside.fetch_sub(1);
}
#endif

namespace {

// The blocks given back through operator delete while it lives that hold
// one of the texts.
class FreedHolding {
public:
    explicit FreedHolding(const std::vector<const char*>& texts)
    {
        g_watch.count = 0;
        for (const char* t : texts)
            if (g_watch.count < FreeWatch::kMaxTexts)
                g_watch.texts[g_watch.count++] = MaskedText(t);
        g_watch.found.store(0);
        g_watch.on.store(true);
    }
    ~FreedHolding() { Stop(); }
    FreedHolding(const FreedHolding&) = delete;
    FreedHolding& operator=(const FreedHolding&) = delete;

    // Ends the watch (a free being searched finishes first) and tells how
    // many blocks were found.
    int Stop()
    {
        g_watch.on.store(false);
        while (g_watch.inside.load() != 0)
            std::this_thread::yield();
        return g_watch.found.load();
    }
    // The usable sizes of the blocks found.
    static std::string Sizes()
    {
        std::string sizes;
        const int found = g_watch.found.load();
        for (int k = 0; k < found && k < FreeWatch::kMaxKept; ++k)
            sizes += (sizes.empty() ? "" : " ") + std::to_string(g_watch.sizes[k].load());
        if (found > FreeWatch::kMaxKept)
            sizes += " ...";
        return sizes;
    }
};

// The occurrences of text in every readable and writable mapping of the
// process (the text's own buffer among them).
size_t CopiesOf(const char* text)
{
    const MaskedText masked(text);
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
        const auto* const stop = reinterpret_cast<const unsigned char*>(end);
        for (const auto* p = reinterpret_cast<const unsigned char*>(start);
             (p = masked.FindIn(p, stop)) != nullptr; ++p)
            ++found;
    }
    std::fclose(maps);
    return found;
}

// Makes the call with its frames this far below the caller's, beyond the
// stack the scan after it uses, so that whatever the call leaves on the
// stack below its caller is still there for the scan to find.
const size_t kBelowTheScan = 64 * 1024;
__attribute__((noinline)) void CallBelowTheScan(const std::function<void()>& call)
{
    void* room = alloca(kBelowTheScan);
    asm volatile("" : : "r"(room) : "memory");
    call();
}

// A password held by the caller in one buffer of its own, wiped at the end.
class CallerSecret {
public:
    explicit CallerSecret(const char* text) { std::snprintf(buf_, sizeof buf_, "%s", text); }
    ~CallerSecret() { explicit_bzero(buf_, sizeof buf_); }
    const char* c_str() const { return buf_; }

private:
    char buf_[64];
};

qd3::api::QdapiMgr& Mgr() { return *qd3::api::GetImpl().globalvar.ptr_qdapi_mgr_; }

const int32 kNoConnection = 117804;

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

    // A step of EachPasswordCall: what it calls, the caller's buffers that
    // hold its passwords, and the copies of each that the scan finds after
    // it (the caller's own, plus the stored login while a session lasts).
    struct Step {
        std::string what;
        std::vector<const char*> passwords;
        size_t copiesAfter;
        std::function<void()> call;
    };

    // Every call that carries a password, with short passwords (inside a
    // text object) and long ones (beside it), then a login and the last
    // disconnect; check(step) makes the step's call.
    void EachPasswordCall(const std::function<void(const Step&)>& check)
    {
        for (const char* text : {"Chk5pw", "Chk5pwLongerThanFifteen"}) {
            CallerSecret pwd(text);
            check({"sc3_check_auth, " + std::to_string(std::strlen(text)) + " bytes", {pwd.c_str()}, 1,
                   [&] { EXPECT_NE(sc3_check_auth("admin", pwd.c_str()), kNoConnection); }});
        }
        const char* const changes[][2] = {{"Old5pw", "New5pw"}, {"Old5pwLongerThanFifteen", "New5pwLongerThanFifteen"}};
        for (const auto& change : changes) {
            CallerSecret oldPwd(change[0]);
            CallerSecret newPwd(change[1]);
            check({"sc3_modify_password, " + std::to_string(std::strlen(change[0])) + " bytes",
                   {oldPwd.c_str(), newPwd.c_str()}, 1, [&] {
                       EXPECT_NE(sc3_modify_password("admin", oldPwd.c_str(), newPwd.c_str()), kNoConnection);
                   }});
        }
        for (const char* text : {"Rst5pw", "Rst5pwLongerThanFifteen"}) {
            CallerSecret pwd(text);
            check({"sc3_reset_password, " + std::to_string(std::strlen(text)) + " bytes", {pwd.c_str()}, 1,
                   [&] { EXPECT_NE(sc3_reset_password("second", pwd.c_str()), kNoConnection); }});
        }
        for (const char* text : {"Add5pw", "Add5pwLongerThanFifteen"}) {
            QD3SecUser user{};
            std::snprintf(user.szUserName, sizeof user.szUserName, "added%zu", std::strlen(text));
            std::snprintf(user.szPasswd, sizeof user.szPasswd, "%s", text);
            check({"sc3_add_user, " + std::to_string(std::strlen(text)) + " bytes", {user.szPasswd}, 1,
                   [&] { EXPECT_NE(sc3_add_user(&user), kNoConnection); }});
            explicit_bzero(user.szPasswd, sizeof user.szPasswd);
        }

        // The login stores the pair in two homes (the config-centre
        // connection for re-logins, the data-node workers) until the
        // session ends.
        CallerSecret pwd("Adm1nLogin7pw");
        check({"sc3_login", {pwd.c_str()}, 3, [&] { ASSERT_EQ(sc3_login("admin", pwd.c_str()), 0); }});
        check({"the last nt3_disconnect", {pwd.c_str()}, 1, [&] {
                   ASSERT_EQ(nt3_disconnect(), 0);
                   connected_ = false;
               }});
    }

    std::unique_ptr<qdsim::Qdsim> sim_;
    bool connected_ = false;
};

TEST_F(PasswordWipe, OnlyTheCallersBufferAndTheStoredLoginHoldAPassword)
{
    EachPasswordCall([](const Step& step) {
        CallBelowTheScan(step.call);
        for (const char* password : step.passwords)
            EXPECT_EQ(CopiesOf(password), step.copiesAfter) << step.what;
    });
}

TEST_F(PasswordWipe, NoBlockHoldsAPasswordWhenItIsFreed)
{
#ifndef QD_REPLACED_NEW
    GTEST_SKIP() << "operator delete is replaced only outside the address-sanitizer build";
#else
    // The watch sees a block that is freed unwiped.
    {
        CallerSecret pwd("Probe5pwLongerThanFifteen");
        FreedHolding watch({pwd.c_str()});
        char* volatile block = static_cast<char*>(::operator new(32));
        std::strcpy(block, pwd.c_str());
        ::operator delete(block);
        EXPECT_EQ(watch.Stop(), 1);
    }
    EachPasswordCall([](const Step& step) {
        FreedHolding watch(step.passwords);
        step.call();
        EXPECT_EQ(watch.Stop(), 0) << step.what << ": blocks freed holding a password, usable sizes "
                                   << FreedHolding::Sizes();
    });
#endif
}

}  // namespace
