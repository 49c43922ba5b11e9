/* Security records shared by the data-node codec. */
#ifndef QD_SECURITY_STRUCT_H
#define QD_SECURITY_STRUCT_H

#include "data_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Security of one created tag, taken from its record: owner group =
 * nRecOwnerGroupID, normal group = nRecNormalGroupID, security = nRecAccess. */
typedef struct _AccessSc {
    int32 nOwnGroupID;
    int32 nNormalGroupID;
    int8 nSecurity;
} AccessSc;

#ifdef __cplusplus
}
#endif

#endif
