// File views and System V shared-memory segments.
#include "os/os.h"

#include <cerrno>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include "os_ipc_key.h"

int os_mem_filemap_create(HANDLE hFile, uint64 /*nSize*/, const char* /*szMappingName*/,
                          FileMapHandle* pFileMap)
{
    *pFileMap = hFile;
    return 0;
}

int os_mem_fileview_map(FileMapHandle hFileMapping, uint64 nOffsetPos, size_t nNumMapBytes,
                        void** pMapView)
{
    // The whole 64-bit offset: views of large files must start where asked.
    void* p = mmap(nullptr, nNumMapBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_LOCKED,
                   hFileMapping, static_cast<off_t>(nOffsetPos));
    if (p == MAP_FAILED)
        return errno;
    *pMapView = p;
    return 0;
}

int os_mem_fileview_unmap(void* pMapView, size_t nNumMapBytes)
{
    return munmap(pMapView, nNumMapBytes) == 0 ? 0 : OS_ERR_VIEW_UNMAP;
}

int os_mem_filemap_flushview(void* pBaseAddr, int64 nBytes)
{
    return msync(pBaseAddr, static_cast<size_t>(nBytes), MS_ASYNC) == 0 ? 0 : errno;
}

int os_mem_filemap_close(FileMapHandle /*hFileMapping*/)
{
    return 0;
}

int os_mem_sharemem_create(uint32 nSize, const char* szShmName, MemMapHandle* pHandle)
{
    int rc = qdos::touch_key_file(szShmName);
    if (rc != 0)
        return rc;
    key_t key = ftok(szShmName, 0);
    if (key == -1)
        return errno;
    int id = shmget(key, nSize, IPC_CREAT | 0666);
    if (id < 0) {
        // Typically a segment of another size holds the key: remove it (it
        // stays for processes still attached) and try once more.
        int stale = shmget(key, 0, 0);
        if (stale >= 0)
            shmctl(stale, IPC_RMID, nullptr);
        id = shmget(key, nSize, IPC_CREAT | 0666);
        if (id < 0)
            return errno;
    }
    *pHandle = id;
    return 0;
}

int os_mem_sharemem_map(HANDLE hMapping, void** pShareMem)
{
    void* p = shmat(hMapping, nullptr, 0);
    if (p == reinterpret_cast<void*>(-1))
        return errno;
    *pShareMem = p;
    return 0;
}

int os_mem_sharemem_unmap(void* pShm)
{
    return shmdt(pShm) == 0 ? 0 : OS_ERR_SHM_UNMAP;
}

int os_mem_sharemem_close(MemMapHandle hMapping)
{
    return shmctl(hMapping, IPC_RMID, nullptr) == 0 ? 0 : OS_ERR_SHM_CLOSE;
}
