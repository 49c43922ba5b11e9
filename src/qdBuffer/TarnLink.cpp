// The data handler's link to the servers: the process's qdTarnAPI connection.
#include "DataHandler.h"

#include "TarnAPI.h"

namespace {

// Passes each IDataLink call straight to one library function and returns its code unchanged; no
// call takes a connection handle and the object keeps no state, so a second instance would not
// give a second connection.
class TarnLink final : public IDataLink {
public:
    int32 Connect(const QD3Connection* conn) override { return nt3_connect(conn); }
    int32 Disconnect() override { return nt3_disconnect(); }
    int32 Login(const char* user, const char* password) override { return sc3_login(user, password); }
    void SetApiOption(int64 mask) override { ut3_set_api_option(mask); }
    void SetRequestTimeout(int32 seconds) override { ut3_set_request_timeout(seconds); }
    int32 SaveRecords(int32 n, const uint32* ids, const QD3Record* records, int32* errs) override
    {
        return sn3_save_tags_disorder_snapshots(n, ids, records, errs);
    }
};

}  // namespace

IDataLink* TarnDataLink()
{
    // Built on the first call, which C++11 makes thread-safe, and kept until process exit; callers
    // borrow the pointer and must not delete it, though the virtual destructor would let that
    // compile.
    static TarnLink link;
    return &link;
}
