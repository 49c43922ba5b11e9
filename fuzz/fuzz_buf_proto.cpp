// Buffer queue messages as the service reads them (control head and init
// body, a record of a batch entry) and the init reply as a collector reads it.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "proto_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;
    qdfuzz::Input in(data, size);
    const uint8_t sel = in.take<uint8_t>();
    qdfuzz::Input::Msg m = in.rest();
    switch (sel % 3) {
    case 0: {
        BufferHead head;
        if (proto_buffer_unpack_head(m.p(), m.len, &head) != 0)
            break;
        if (std::strlen(head.szIP) > 15 || std::strlen(head.szBakIP) > 15)
            std::abort();
        BufferInitInfo info;
        (void)proto_buffer_unpack_init_info(m.p() + BUFFER_HEAD_LEN, m.len - BUFFER_HEAD_LEN, &info);
        break;
    }
    case 1: {
        std::vector<char> value(BUFFER_REC_STR_MAX);
        QD3Record rec;
        std::memset(&rec, 0, sizeof rec);
        rec.value.strBlob.pBuf = value.data();
        if (buffer_proto_parse_buffer_to_qdrecord(&rec, m.p(), m.len) != 0)
            break;
        // A record read back must pack to the same length.
        std::vector<char> out(size_t(m.len) + 16);
        int32 len = int32(out.size());
        if (buffer_proto_pack_qdrecord(&rec, uint8(rec.nTagType), out.data(), &len) != 0 || len != GetRecLen(&rec) ||
            len > m.len)
            std::abort();
        break;
    }
    default: {
        BufferInitInfo info;
        if (proto_buffer_unpack_init_ret(m.p(), m.len, &info) == 0 && info.nQueueID <= 0)
            std::abort();
        break;
    }
    }
    return 0;
}
