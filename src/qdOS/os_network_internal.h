// Internal entry points of the network helpers, reached by tests through the
// static library; not exported.
#ifndef QD_OS_NETWORK_INTERNAL_H
#define QD_OS_NETWORK_INTERNAL_H

#include "os/os.h"

namespace qdos {

// Reads the first acceptable MAC address under netRoot (a folder laid out
// like the system's network-interface folder: one sub-folder per interface,
// each with an "address" file).
int32 read_local_mac(const char* netRoot, char* szMacAddr);

}  // namespace qdos

#endif
