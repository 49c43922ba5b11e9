// Config-centre frames: the header, error-only, error-and-id, raw-buffer and
// typed-body decoders.
#include <google/protobuf/stubs/logging.h>

#include "QD3Proto.h"
#include "fuzz_input.h"
#include "proto_comm.pb.h"

using qd3::qdproto::CQD3Proto;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // libFuzzer runs this once before the first input; a null handler silences protobuf's log,
    // which malformed bodies could otherwise flood.
    google::protobuf::SetLogHandler(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qdfuzz::Input in(data, size);
    // The first byte picks the decoder modulo 5, so 7 selects case 2, and the bytes after it form
    // the frame.
    const uint8_t sel = in.take<uint8_t>();
    auto m = in.rest();
    switch (sel % 5) {
    case 0: {
        qd3::qdproto::CProtoHeader h;
        // Return codes are dropped here and below: refusing a frame is a normal outcome, and only
        // a crash or sanitizer report fails the run.
        CQD3Proto::ProtoHeaderDecode(m.p(), m.len, h);
        break;
    }
    case 1:
        CQD3Proto::ProtoErrorOnlyDecode(m.p(), m.len);
        break;
    case 2: {
        int32 v = 0;
        uint32 id = 0;
        CQD3Proto::ProtoErrorAndIDDecode(m.p(), m.len, v, id);
        break;
    }
    case 3: {
        int32 v = 0;
        CQD3Proto::Buffer body;
        CQD3Proto::ProtoBufferDecode(m.p(), m.len, v, body);
        break;
    }
    case 4: {
        int32 v = 0;
        bool has = false;
        proto::SingleUint32 body;
        CQD3Proto::DecodeFrame(m.p(), m.len, v, body, has);
        break;
    }
    }
    return 0;
}
