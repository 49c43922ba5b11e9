// The exported C interface of the qd3 client library. Each export forwards
// to the API object; no exception leaves the library.
#include <new>

#include "Impl.h"
#include "TarnAPI.h"

namespace {

using qd3::api::GetImpl;

const int32 kErrNoMemory = 110241;

// Runs one export body; an allocation failure (or any other exhausted
// resource that throws) becomes 110241.
template <class F>
int32 Guarded(F f)
{
    try {
        return f();
    } catch (...) {
        return kErrNoMemory;
    }
}

// The API object is built when the library is loaded, before any export
// can be called.
const bool g_loaded = (GetImpl(), true);

}  // namespace

QD_API int32 nt3_connect(const QD3Connection* pInfo)
{
    return Guarded([&] { return GetImpl().nt3_connect(pInfo); });
}

QD_API int32 nt3_disconnect(void)
{
    return Guarded([&] { return GetImpl().nt3_disconnect(); });
}

QD_API int32 cc3_cmd(const char* szCmdIn, char** szCmdOut)
{
    return Guarded([&] { return GetImpl().cc3_cmd(szCmdIn, szCmdOut); });
}

QD_API void cc3_cmd_free(char* szCmdOut)
{
    qd3::api::Impl::cc3_cmd_free(szCmdOut);
}
