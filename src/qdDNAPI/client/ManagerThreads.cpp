// Bodies of the manager's two worker threads. Until notification dispatch
// and the redundancy heartbeat are built, both only wait for the stop
// request, so that start, stop and process exit already behave.
#include "GlobalManager.h"

void* QDAPICommon::ThreadNotifyCallBack(void* pArg)
{
    QDAPICommon* p = static_cast<QDAPICommon*>(pArg);
    while (!p->WaitQuit(100)) {
    }
    return nullptr;
}

void* QDAPICommon::ThreadHeartBeat(void* pArg)
{
    QDAPICommon* p = static_cast<QDAPICommon*>(pArg);
    while (!p->WaitQuit(1000)) {
    }
    return nullptr;
}
