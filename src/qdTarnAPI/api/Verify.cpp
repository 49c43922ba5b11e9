#include "Verify.h"

#include "api_codes.h"

namespace qd3 {
namespace api {

int32 Verify::verify_cc3_cmd(const char* szCmdIn, char** szCmdOut) const
{
    if (szCmdOut != nullptr)
        *szCmdOut = nullptr;
    if (szCmdIn == nullptr || szCmdOut == nullptr)
        return EC_QD3_NULL_ARG;
    return 0;
}

}  // namespace api
}  // namespace qd3
