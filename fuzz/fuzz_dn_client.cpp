// Reply readers of the data-node client operations: the fixed-value and text
// readers every operation uses on a reply, run as an operation does, one
// field after another until the reply ends or is refused.
#include "fuzz_input.h"
#include "qdAPICommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qdfuzz::Input in(data, size);
    // Each byte of the script names the next field to read, up to 16 fields;
    // a zero byte ends the script.
    uint8_t script[16] = {};
    for (uint8_t& s : script) {
        s = in.take<uint8_t>();
        if (s == 0)
            break;
    }
    auto m = in.rest();
    char* p = m.p();
    int32 left = m.len;
    const char* cp = p;
    char text[256];
    static char scratch[2 * sizeof text];
    for (uint8_t s : script) {
        if (s == 0)
            break;
        int32 rc = 0;
        const int32 cap = 1 + (s >> 3) % static_cast<int32>(sizeof text);
        switch (s % 8) {
        case 0: {
            uint8 v = 0;
            rc = decode_fix_item(v, p, left);
            break;
        }
        case 1: {
            int32 v = 0;
            rc = decode_fix_item(v, p, left);
            break;
        }
        case 2: {
            double v = 0;
            rc = decode_tag_prop_item_fix(v, p, left);
            break;
        }
        case 3: {
            bool v = false;
            rc = decode_tag_prop_item_fix(v, p, left);
            break;
        }
        case 4:
            cp = p;
            rc = decode_tag_prop_item_string(text, cap, cp, left, scratch);
            p = const_cast<char*>(cp);
            break;
        case 5:
            cp = p;
            rc = decode_string_item_string(text, cap, cp, left);
            p = const_cast<char*>(cp);
            break;
        case 6:
            rc = ParseStringStep(&p, &left, text, cap);
            break;
        case 7: {
            int64 v = 0;
            rc = decode_tag_prop_item_fix(v, p, left);
            break;
        }
        }
        if (left < 0 || p < m.p() || p > m.p() + m.len || p + left != m.p() + m.len)
            __builtin_trap();
        if (rc != 0)
            break;
    }
    return 0;
}
