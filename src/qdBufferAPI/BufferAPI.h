// Inner parts of the collector buffer API: the handle and the configuration
// reader (reached by the tests through the static library).
#ifndef QD_BUFFER_API_INTERNAL_H
#define QD_BUFFER_API_INTERNAL_H

#include "data_types.h"
#include "qd3Struct.h"
#include "qdProcComm.h"

// What a collector's QD3HANDLE stands for. A handle exists complete (area
// open, control and data queues registered) or not at all.
typedef struct _QDBufferHandle {
    ProcCommHandle hProcComm;
    ProcCommQueueHandle hConnBufferQueue;  // control queue (id 1)
    int32 nSendDataQueueID;                // granted by the service
    ProcCommQueueHandle hSendDateQueue;    // data queue
    char szIP[16];
    uint16 nPort;
    char szBakIP[16];
    uint16 nBakPort;
    QD3_CHARSET charset;  // of the texts given to buffer_login
} QDBufferHandle;

// The object of a live handle of buffer_init, else null (freed, doubled or
// invented).
QDBufferHandle* buffer_handle_object(void* p);

// Shared-area geometry both sides use.
constexpr int32 kBufferBlockSize = 4096;
constexpr int32 kBufferQueueCount = 1000;
constexpr int32 kBufferControlQueue = 1;
constexpr int32 kBufferInitWaitMs = 3000;
constexpr int32 kBufferDefaultMemSizeMB = 64;
// Below this unused share of the area's blocks a batch is refused.
constexpr double kBufferMinFreeShare = 0.3;

// Reads the Buffer name (into nLen bytes) and memsizemb of DE3Deziri.xml in
// ../config; 0, the path helper's code, 110201, 110851, 110852 or 110855.
int32 load_buffer_xml(char* szBufferName, int32 nLen, int32* pMemSizeMB);

#endif
