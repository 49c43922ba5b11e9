#include "QDIterator.h"

#include "GlobleVar.h"

namespace qd3 {
namespace api {

std::atomic<int32> g_nCacheCapacity{CGlobalVar::nCACHE_CAPACITY};

}  // namespace api
}  // namespace qd3
