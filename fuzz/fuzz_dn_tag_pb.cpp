// Protobuf reply bodies of the calculated and SPC tag commands.
#include <string>
#include <vector>

#include <google/protobuf/stubs/logging.h>

#include "fuzz_input.h"
#include "proto_calc_tag.h"
#include "proto_spc_tag.h"

// Feeds arbitrary bytes to the decoders of protobuf tag replies, so that a crash or a sanitizer
// report is the only finding. libFuzzer runs the initializer once, then calls the test function
// for each input. There the first byte picks a decoder, some cases take an eight-byte field mask
// next, and what remains is the message body. Results go into locals and are not compared with
// anything. The seeds written by make_corpus follow the same layout, so the two must change
// together.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A malformed body is an ordinary outcome here, not worth a log line.
    google::protobuf::SetLogHandler(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qdfuzz::Input in(data, size);
    const uint8_t sel = in.take<uint8_t>();
    // The remainder maps every byte to a case: 14 runs case 4, and an empty input reads as 0 and
    // runs case 0. New cases belong at the end, since renumbering would send existing seeds to
    // other decoders.
    switch (sel % 10) {
    case 0: {
        auto m = in.rest();
        int32 ret = 0;
        proto_unpack_ret_only_ret_response(m.p(), m.len, &ret);
        proto_unpack_spc_ret_only_ret_response(m.p(), m.len, &ret);
        break;
    }
    case 1: {
        auto m = in.rest();
        int32 ret = 0;
        uint32 id = 0;
        proto_unpack_query_tag_id_response(m.p(), m.len, &ret, &id);
        proto_unpack_query_spc_tag_id_response(m.p(), m.len, &ret, &id);
        break;
    }
    case 2: {
        auto m = in.rest();
        int32 ret = 0;
        // The call below passes no capacity, so it cannot notice if this array is made smaller.
        char name[256];
        proto_unpack_query_tag_name_response(m.p(), m.len, &ret, name);
        break;
    }
    case 3: {
        auto m = in.rest();
        int32 ret = 0;
        CalcTagPropUTF8 prop;
        proto_unpack_ca_query_tag_prop_response(m.p(), m.len, &ret, &prop);
        break;
    }
    case 4: {
        // Must come before rest(), which uses up the input; taken afterwards the mask would be 0
        // every time.
        const int64 mask = in.take<int64>();
        auto m = in.rest();
        int32 ret = 0;
        uint32 next = 0;
        std::vector<CalcTagPropUTF8> tags;
        proto_unpack_ca_query_tag_cond_response(m.p(), m.len, mask, &ret, &next, &tags);
        break;
    }
    case 5: {
        auto m = in.rest();
        int32 ret = 0;
        SPCAlarmTagPropUTF8 prop;
        proto_unpack_spc_query_tag_prop_response(m.p(), m.len, &ret, &prop);
        break;
    }
    case 6: {
        const int64 mask = in.take<int64>();
        auto m = in.rest();
        int32 ret = 0;
        uint32 next = 0;
        std::vector<SPCAlarmTagPropUTF8> tags;
        proto_unpack_spc_query_tag_cond_response(m.p(), m.len, mask, &ret, &next, &tags);
        break;
    }
    case 7: {
        auto m = in.rest();
        int32 ret = 0;
        std::vector<int32> codes;
        std::vector<std::string> names;
        proto_unpack_spc_query_tag_names_response(m.p(), m.len, &ret, &codes, &names);
        break;
    }
    case 8: {  // a parsed calculated tag into the record under any mask
        const int64 mask = in.take<int64>();
        auto m = in.rest();
        qdproto::CalcTagProp msg;
        // Bytes that do not parse stop here, so the copy sees only messages protobuf accepted.
        if (msg.ParseFromArray(m.p(), m.len)) {
            CalcTagPropUTF8 prop;
            get_calc_tag_prop(&msg, mask, &prop);
        }
        break;
    }
    case 9: {
        const int64 mask = in.take<int64>();
        auto m = in.rest();
        qdproto::SPCTagProp msg;
        if (msg.ParseFromArray(m.p(), m.len)) {
            SPCAlarmTagPropUTF8 prop;
            get_spc_tag_prop(&msg, mask, &prop);
        }
        break;
    }
    }
    // Rejected bodies also return 0, which lets libFuzzer keep them in the corpus when they reach
    // new code.
    return 0;
}
