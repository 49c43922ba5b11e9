/* Digital-set messages of the data-node protocol. Names are UTF-8 and travel
 * as a u16 length counting the NUL, then the bytes with the NUL. Requests are
 * allocated to their exact size and released with proto_pack_free; so are
 * the arrays the reply readers allocate, also after a failure part-way. */
#ifndef QD_PROTO_DIGITAL_SET_H
#define QD_PROTO_DIGITAL_SET_H

#include "data_types.h"
#include "proto_base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes of one name slot in the readers' output. */
#define QD_DS_NAME_SLOT_LEN 64

typedef struct _ProtoDsQueryNames {
    uint32 nStartID;     /* first set to return */
    uint32 nQueryCount;  /* most names wanted */
} ProtoDsQueryNames;

typedef struct _ProtoDsQueryNamesRet {
    uint32 nStartID;     /* start of the next page */
    uint16 nDsCount;     /* names returned */
    char* pszNames;      /* nDsCount slots of 64 bytes */
} ProtoDsQueryNamesRet;

typedef struct _ProtoDsAddDS {
    const char* szDSName;
} ProtoDsAddDS;

typedef struct _ProtoDsDelDS {
    char szDSName[64];
} ProtoDsDelDS;

typedef struct _ProtoDsQueryStates {
    char szDSName[64];
    uint32 nStartID;
    int16 nQueryCount;
} ProtoDsQueryStates;

typedef struct _ProtoDsModifyDS {
    const char* szDSName;
    int16 nStateCount;
    const char* szStateName[65535];  /* first nStateCount used */
    int32* pnStateValue;             /* nStateCount values */
} ProtoDsModifyDS;

typedef struct _DsStateInfo {
    int32 nStateId;
    char szStateName[64];
    int32 nStateValue;
} DsStateInfo;

int32 proto_pack_ds_query_names(ProtoCmdHeadAPI cmdHead, ProtoDsQueryNames* pProto, char** ppBuffer,
                                int32* pnLenBuff);
int32 proto_pack_ds_add_digitalset(ProtoCmdHeadAPI cmdHead, ProtoDsAddDS* pProto, char** ppBuffer,
                                   int32* pnLenBuff);
int32 proto_pack_ds_del_digitalset(ProtoCmdHeadAPI cmdHead, ProtoDsDelDS* pProto, char** ppBuffer,
                                   int32* pnLenBuff);
int32 proto_pack_ds_query_states(ProtoCmdHeadAPI cmdHead, ProtoDsQueryStates* pProto, char** ppBuffer,
                                 int32* pnLenBuff);
int32 proto_pack_ds_modify_digitalset(ProtoCmdHeadAPI cmdHead, ProtoDsModifyDS* pProto, char** ppBuffer,
                                      int32* pnBufLen);

/* Both readers return 0 when the reply was read, also when it carries a
 * non-zero result (in *pnRetCode). A name longer than its 64-byte slot, or
 * filling it without its NUL, is refused with 116201. */
int32 proto_unpack_ds_query_names_ret(char* pBuffer, int32 nLenBuff, int32* pnRetCode,
                                      ProtoDsQueryNamesRet* pProto);
int32 proto_unpack_ds_query_state_infos_ret(char* pBuffer, int32 nLenBuff, int32* pnRetCode,
                                            uint16* pnStateNum, DsStateInfo** pStateInfos);

#ifdef __cplusplus
}
#endif

#endif
