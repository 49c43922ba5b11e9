// Key files of the System V objects: a path every process of a group passes,
// turned into a key with ftok.
#ifndef QD_OS_IPC_KEY_H
#define QD_OS_IPC_KEY_H

#include <fcntl.h>

#include "os/os.h"

namespace qdos {

// Creates the key file if missing (empty, 0777 less the umask) and closes it
// again: 0 or the open's code.
inline int touch_key_file(const char* path)
{
    HANDLE h = -1;
    int rc = os_file_open(path, O_CREAT | O_CLOEXEC, &h);
    if (rc == 0)
        os_file_close(h);
    return rc;
}

}  // namespace qdos

#endif
