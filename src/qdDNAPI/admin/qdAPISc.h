// Reply readers of the security operations, apart from the exchanges so
// that tests and fuzzers reach them directly.
#ifndef QD_QDAPISC_H
#define QD_QDAPISC_H

#include "data_types.h"
#include "os/os_language.h"

namespace qd_api_sc {

// Room for a user name in a reply, UTF-8 with its NUL.
const int32 kUserNameUtf8 = 64;
// The caller's user-name buffer.
const int32 kUserNameOut = 32;

// Reply of the user-name query: i32 code (fewer than 4 bytes 111206); on 0,
// u16 length counting the NUL and the UTF-8 name (fewer than 6 or 6 + length
// bytes 116201; a length of 0 or above 64 119613), converted into the
// caller's 32-byte szUserName. The server's code, a conversion's code or 0.
int32 read_user_name_reply(const char* pReply, int32 nReply, QD_OS_CHARSET charset, char* szUserName);

// Reply of the resource-group tag operations for nTagNum tags whose codes
// are still 0: i32 code (fewer than 4 bytes 116201; non-zero is returned),
// then per tag u32 tag id into pTagIDArray and i32 code into pErrCodeArray
// (8 bytes each, else 116201). 0 when the reply was read whole.
int32 read_resource_tags_reply(const char* pReply, int32 nReply, int32 nTagNum, uint32* pTagIDArray,
                               int32* pErrCodeArray);

}  // namespace qd_api_sc

#endif
