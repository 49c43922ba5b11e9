// Utility requests to the config centre.
#include <cstring>

#include "Impl.h"
#include "QD3Proto.h"

namespace qd3 {
namespace api {

int32 Impl::cc3_cmd(const char* szCmdIn, char** szCmdOut)
{
    int32 nRet = verifier.verify_cc3_cmd(szCmdIn, szCmdOut);
    if (nRet != 0)
        return nRet;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "cc3_cmd  szCmdIn %s", szCmdIn);
    BufferPair pair(globalvar.request_timeout_.load());
    qdproto::CQD3Proto::proto_cc3_cmd_1(pair.timeout, std::string(szCmdIn), pair.first);
    nRet = CfgBothNodeXfer(pair);
    if (nRet != 0)
        return nRet;
    std::string answer;
    nRet = qdproto::CQD3Proto::proto_cc3_cmd_4(pair.second.data(), static_cast<int>(pair.second.size()), answer);
    if (nRet != 0 || answer.empty())
        return nRet;
    char* out = new char[answer.size() + 1];
    std::memcpy(out, answer.c_str(), answer.size() + 1);
    *szCmdOut = out;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "cc3_cmd done  szCmdIn %s szCmdOut %s", szCmdIn, out);
    return 0;
}

void Impl::cc3_cmd_free(char* szCmdOut)
{
    delete[] szCmdOut;
}

}  // namespace api
}  // namespace qd3
