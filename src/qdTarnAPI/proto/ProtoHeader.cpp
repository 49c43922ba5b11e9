#include "ProtoHeader.h"

#include <cstring>
#include <utility>

namespace qd3 {
namespace qdproto {

bool is_big_endian()
{
    const int one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    return first != 1;
}

void SerializeInteger(void* ptr)
{
    if (!is_big_endian())
        return;
    unsigned char* p = static_cast<unsigned char*>(ptr);
    std::swap(p[0], p[3]);
    std::swap(p[1], p[2]);
}

void UnSerializeInteger(const void* ptr, int& nInteger)
{
    std::memcpy(&nInteger, ptr, sizeof(nInteger));
    // The swap is its own inverse, so the same helper turns wire order back.
    SerializeInteger(&nInteger);
}

}  // namespace qdproto
}  // namespace qd3
