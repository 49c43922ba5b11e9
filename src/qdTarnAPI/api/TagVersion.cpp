// The tag-version watch: while the process is connected, the config
// centre's tag version is read every few minutes, and when it changed every
// cached tag name is resolved again.
#include <pthread.h>

#include <vector>

#include "Impl.h"
#include "../config/TagCommon.h"
#include "api_codes.h"
#include "cc_cmd_string.h"
#include "os/os.h"

namespace qd3 {
namespace api {

namespace {

const long nTICK_MS = 100;

// "cmdtype=read_version;" through the text-command path: 0 and the value
// under "tag_version" ("" when absent), or the exchange's code.
int32 ReadTagVersion(Impl& impl, std::string& version)
{
    utility::CCCmdParser command;
    command.Set("cmdtype", "read_version");
    char* reply = nullptr;
    const int32 rc = impl.cc3_cmd(command.GetCmdCString(), &reply);
    if (rc != 0)
        return rc;
    const utility::CCCmdParser answer(reply);
    Impl::cc3_cmd_free(reply);
    version = answer.Get("tag_version");
    return 0;
}

// One periodic read: a changed version resolves every cached name again
// and is stored only when that worked.
void CheckTagVersion(Impl& impl)
{
    LogFileHandle log = impl.m_logfilehandle;
    std::string version;
    const int32 rc = ReadTagVersion(impl, version);
    if (rc != 0) {
        log_write_msg(log, API_LL_INFO, "tag version updated nRet: %d", rc);
        return;
    }
    std::string& stored = impl.globalvar.strTagMaxVersion;
    if (version == stored) {
        log_write_msg(log, API_LL_DEBUG, "tag version updated %s, %s", stored.c_str(), version.c_str());
        return;
    }
    log_write_msg(log, API_LL_INFO, "tag version updated %s, %s", stored.c_str(), version.c_str());
    std::vector<std::string> names;
    impl.globalvar.hash_tag_nameid.getalltag(names);
    if (names.empty()) {
        // The version stays, so the next read tries again.
        log_write_msg(log, API_LL_INFO, "tag version updated tagnum 0");
        return;
    }
    std::vector<uint32> ids(names.size(), 0);
    std::vector<int32> codes(names.size(), 0);
    const int32 resolved = ResolveNames(impl, names, ids.data(), codes.data(), false);
    if (resolved != 0 && resolved != EC_QD3_ITEM_FAILED)
        return;
    stored = version;
}

}  // namespace

int32 Impl::start_tag_version_thread()
{
    std::lock_guard<std::mutex> lock(mtx_tagversion_);
    if (should_exit || !tagversion_starts)
        return 0;
    std::shared_ptr<std::thread>& thread = globalvar.tagversion_thread;
    if (thread != nullptr && thread->joinable()) {
        globalvar.tagversion_thread_stop = true;
        thread->join();
    }
    globalvar.tagversion_thread_stop = false;
    thread = std::make_shared<std::thread>([this] {
        // A name of its own, not the one of the thread that connected.
        pthread_setname_np(pthread_self(), "qd3-tag-ver");
        querytagversionthread();
    });
    return 0;
}

int32 Impl::stop_tag_version_thread()
{
    std::lock_guard<std::mutex> lock(mtx_tagversion_);
    globalvar.tagversion_thread_stop = true;
    std::shared_ptr<std::thread>& thread = globalvar.tagversion_thread;
    if (thread != nullptr && thread->joinable())
        thread->join();
    return 0;
}

int32 Impl::querytagversionthread()
{
    // The first read only sets the version: a change while the process was
    // not connected refreshes nothing.
    std::string version;
    if (ReadTagVersion(*this, version) == 0)
        globalvar.strTagMaxVersion = version;
    int32 tick = 0;
    while (!globalvar.tagversion_thread_stop) {
        if (++tick >= tagversion_period_ticks.load()) {
            tick = 0;
            CheckTagVersion(*this);
        }
        os_sleep(nTICK_MS);
    }
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "tagversion_thread stop");
    return 0;
}

}  // namespace api
}  // namespace qd3
