// The config centre's "key=value;" text replies (CCCmdParser): what the
// parser keeps must be what a plain reading from the front gives (the
// reference below), and rebuilding the text with Set must read back.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>

#include "cc_cmd_string.h"
#include "fuzz_input.h"

namespace {

// The reading in its simplest form: cut pair after pair off the front.
void reference(std::string text, std::map<std::string, std::string>& pairs, std::string& rest)
{
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    for (;;) {
        const size_t eq = text.find('=');
        const size_t semi = text.find(';');
        if (eq == 0 || semi == 0 || eq == std::string::npos || semi == std::string::npos || semi < eq)
            break;
        pairs[text.substr(0, eq)] = text.substr(eq + 1, semi - eq - 1);
        text.erase(0, semi + 1);
    }
    rest = text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qdfuzz::Input in(data, size);
    qdfuzz::Input::Msg msg = in.rest();
    const std::string text(msg.p(), (size_t)msg.len);
    const std::string c_text = text.c_str();  // the parser takes a C string

    qd3::utility::CCCmdParser parser(c_text.c_str());
    std::map<std::string, std::string> pairs;
    std::string rest;
    reference(c_text, pairs, rest);
    if (rest != parser.GetCmdCString())
        abort();
    for (const auto& kv : pairs)
        if (parser.Get(kv.first.c_str()) != kv.second)
            abort();

    // Set rebuilds the text from the pairs; read again it gives them back.
    parser.Set("zz", "1");
    pairs["zz"] = "1";
    qd3::utility::CCCmdParser again(parser.GetCmdCString());
    for (const auto& kv : pairs)
        if (again.Get(kv.first.c_str()) != kv.second)
            abort();
    return 0;
}
