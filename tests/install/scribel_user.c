/* scribel_user CONFIG: a program of a user of the installed Scribel (header
 * and library alone): starts the log with CONFIG, writes one line and ends
 * it. The exit status is 0 when every call succeeded. */
#include <stdio.h>

#include "Scribel.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: scribel_user CONFIG\n");
        return 2;
    }
    int rc = scribel_init(argv[1], "user");
    if (rc != 0) {
        printf("scribel_init: %d\n", rc);
        return 1;
    }
    SCRIBEL_CATEGORY category = scribel_get_category("Velora.User");
    if (!scribel_enabled(category, LL_INFO)) {
        printf("no category, or info is not written\n");
        return 1;
    }
    scribel_write_log(category, LL_INFO, 0, __FILE__, __func__, __LINE__, "written through %s", "Scribel");
    return scribel_finish() != 0;
}
