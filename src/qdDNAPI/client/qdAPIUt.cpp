// Exported connection functions of the data-node client library.
#include "GlobalManager.h"
#include "velora.h"

extern "C" {

int32 nt_connect(const char* szIP, uint16 nPort, const char* szBackUpIp, uint16 nBackUpPort, QDHANDLE* pSrvHandle,
                 int32 nTimeOut)
{
    QDAPICommon* p = get_global_var();
    int32 nRet = p->Connect(szIP, nPort, szBackUpIp, nBackUpPort, pSrvHandle, nTimeOut);
    log3_write_msg(p->m_logfilehandle, API_LL_DEBUG,
                   "nt_connect IP : %s, nPort : %d  backup IP : %s, nPort : %d nRet : %d", szIP ? szIP : "",
                   (int)nPort, szBackUpIp ? szBackUpIp : "", (int)nBackUpPort, nRet);
    if (nRet != 0)
        log3_write_msg(p->m_logfilehandle, API_LL_ERROR, "nt_connect return error : %d. IP %s, nPort : %d", nRet,
                       szIP ? szIP : "", (int)nPort);
    return nRet;
}

int32 nt_disconnect(QDHANDLE hServer)
{
    QDAPICommon* p = get_global_var();
    int32 nRet = p->Disconnect(hServer);
    log3_write_msg(p->m_logfilehandle, API_LL_WARN, "nt_disconnect  nRet : %d", nRet);
    if (nRet != 0)
        log3_write_msg(p->m_logfilehandle, API_LL_ERROR, "nt_disconnect nRet : %d", nRet);
    return nRet;
}

void nt_init(void)
{
    get_global_var()->Init();
}

void nt_release(void)
{
    get_global_var()->Release();
}

}  // extern "C"
