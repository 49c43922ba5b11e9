// Key files of the System V objects: a path every process of a group passes,
// turned into a key with ftok.
#ifndef QD_OS_IPC_KEY_H
#define QD_OS_IPC_KEY_H

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace qdos {

// Creates the key file if missing (empty, 0777 less the umask) and closes it
// again: 0 or the open's errno.
inline int touch_key_file(const char* path)
{
    int fd = open(path, O_RDONLY | O_CREAT | O_CLOEXEC, 0777);
    if (fd < 0)
        return errno;
    close(fd);
    return 0;
}

}  // namespace qdos

#endif
