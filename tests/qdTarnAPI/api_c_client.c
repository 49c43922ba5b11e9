/* A C program as a new user writes it: connect to the config centre given
 * on the command line, send one text command, and (with "disconnect")
 * release the connection; without it, just return from main. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "TarnAPI.h"

int main(int argc, char** argv)
{
    QD3Connection conn;
    char* reply = NULL;
    int32 rc;

    if (argc < 3) {
        fprintf(stderr, "usage: %s address port [disconnect]\n", argv[0]);
        return 2;
    }
    memset(&conn, 0, sizeof(conn));
    strncpy(conn.szAddress, argv[1], sizeof(conn.szAddress) - 1);
    conn.nPort = (uint16)atoi(argv[2]);
    conn.nTimeout = 5;

    rc = nt3_connect(&conn);
    printf("connect %d\n", (int)rc);
    if (rc != 0)
        return 1;
    rc = cc3_cmd("cmdtype=read_version;", &reply);
    printf("cmd %d %s\n", (int)rc, reply != NULL ? reply : "(null)");
    cc3_cmd_free(reply);
    if (argc > 3 && strcmp(argv[3], "disconnect") == 0)
        nt3_disconnect();
    return rc == 0 ? 0 : 1;
}
