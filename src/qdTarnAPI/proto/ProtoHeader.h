// In-memory form of a config-centre frame header and the byte-order helpers
// the frame uses for its 4-byte length prefix.
#ifndef QDTARN_PROTO_HEADER_H
#define QDTARN_PROTO_HEADER_H

#include "data_types.h"

namespace qd3 {
namespace qdproto {

// Mirror of the frame's `Header` message, field for field.
class CProtoHeader {
public:
    CProtoHeader() { clear(); }
    CProtoHeader(int32 r_proto_class, int32 r_cmd, int32 r_val, int32 r_body_size)
        : nProtoClass(r_proto_class), nCmd(r_cmd), nValue(r_val), nBodySize(r_body_size) {}

    void clear()
    {
        nProtoClass = 0;
        nCmd = 0;
        nValue = 0;
        nBodySize = 0;
    }

    int32 nProtoClass;
    int32 nCmd;
    int32 nValue;
    int32 nBodySize;
};

// True when the host stores the low byte of an int last.
bool is_big_endian();

// Turns the host-order 4-byte integer at ptr into little-endian, in place.
void SerializeInteger(void* ptr);

// Reads the little-endian 4-byte integer at ptr into nInteger (host order).
void UnSerializeInteger(const void* ptr, int& nInteger);

}  // namespace qdproto
}  // namespace qd3

#endif
