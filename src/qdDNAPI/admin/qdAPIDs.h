// Digital sets of a data node: the result sets of set names and of one
// set's states, and the page functions behind them.
#ifndef QD_QDAPIDS_H
#define QD_QDAPIDS_H

#include <string>

#include "QDIterator.h"
#include "data_types.h"
#include "qdAPI.h"

typedef char QDDsName[32];

class CQueryDSNamesIT : public CIterator<QDDsName> {
public:
    explicit CQueryDSNamesIT(QDHANDLE hServer) { m_serverID = hServer; }
    int32 GetItemsFromSrv(int32* pCount) override;
};

// The states of one set arrive in a single page from the first state (the
// reply carries no continuation), so the result set ends after that page.
class CQueryDsStateInfosIT : public CIterator<QDDsStateInfo> {
public:
    CQueryDsStateInfosIT(QDHANDLE hServer, const char* szDsName) : m_strDsName(szDsName) { m_serverID = hServer; }
    int32 GetItemsFromSrv(int32* pCount) override;

    // Name of the first state of the page with the value: 0, 119682 when
    // none has it, or the error of loading the page. The page is loaded once,
    // by stepping or by the first lookup.
    int32 GetStateNameByStateValue(int32 nStateValue, char* szDSStateName);

    std::string m_strDsName;

private:
    bool m_bPageLoaded = false;
};

// Names from set id *pStartID: *pDsNum is the capacity on entry and the
// names delivered on return; *pStartID becomes the next page's start.
int32 pt_query_digitalset_names_in(QDHANDLE hServer, uint32* pStartID, char (*szDsNames)[32], int32* pDsNum);
// States of a set from its first state; *pNum is the capacity (1..65535) on
// entry and the states delivered on return.
int32 pt_query_digitalset_state_infos_in(QDHANDLE hServer, const char* szDsName, int32 nStartID,
                                         QDDsStateInfo* pStates, int32* pNum);

#endif
