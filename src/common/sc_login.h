/* The login pair as the data-node login command and the buffer queues carry
 * it: UTF-8 texts, each ended by a NUL. */
#ifndef QD_SC_LOGIN_H
#define QD_SC_LOGIN_H

typedef struct _ProtoScLogin {
    char szUserName[64];
    char szPasswd[128];
} ProtoScLogin;

#endif
