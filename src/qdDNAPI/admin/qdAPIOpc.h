// Reply readers of the OPC release-flag operations, apart from the exchanges
// so that tests and fuzzers reach them directly.
#ifndef QD_QDAPIOPC_H
#define QD_QDAPIOPC_H

#include "data_types.h"

namespace qd_api_opc {

// Reply of a batch of nTagNum tags: i32 code (fewer than 4 bytes 119613;
// non-zero is returned), then per tag an i32 code into pCodes and, when
// pFlags is given and the code is 0, a flag byte into pFlags. Missing bytes
// give 119613 with the codes read so far kept; else GetRetCode over the
// codes with nPreset.
int32 read_tag_codes(const char* pReply, int32 nReply, int32 nTagNum, int8* pFlags, int32* pCodes, int32 nPreset);

// Reply of the released-tag list: i32 code (fewer than 4 bytes 119613),
// i32 count (missing 116201, negative 116202) into *pTagNum, whose value on
// entry is the capacity of pTagIDs (a count above it 119601, no id
// written), then the ids (a missing one 119613).
int32 read_release_list(const char* pReply, int32 nReply, int32* pTagNum, int32* pTagIDs);

}  // namespace qd_api_opc

#endif
