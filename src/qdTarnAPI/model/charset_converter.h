// Conversion of texts between a caller's character set and UTF-8 for the
// codec. A conversion that fails hands the input back unchanged: it cannot
// fail and reports nothing.
#ifndef QD3_CHARSET_CONVERTER_H
#define QD3_CHARSET_CONVERTER_H

#include <string>
#include <vector>

#include "os/os_language.h"

class CharsetConverter {
public:
    // Text in `charset` to UTF-8.
    static std::string to_unicode(QD_OS_CHARSET charset, const std::string& src)
    {
        if (src.empty())
            return std::string();
        // A character grows by at most half again on the way to UTF-8, so
        // twice the length always suffices.
        std::vector<char> buf(2 * src.size() + 1, '\0');
        if (os_lang_conv_given_to_unicode(charset, src.c_str(), buf.data(),
                                          static_cast<int>(buf.size())) != 0)
            return src;
        return std::string(buf.data());
    }

    // UTF-8 text to `charset`. A result that needs more bytes than the
    // input fails and gives the input back.
    static std::string from_unicode(QD_OS_CHARSET charset, const std::string& src)
    {
        if (src.empty())
            return std::string();
        std::vector<char> buf(src.size() + 1, '\0');
        if (os_lang_conv_unicode_to_given(charset, src.c_str(), buf.data(),
                                          static_cast<int>(buf.size())) != 0)
            return src;
        return std::string(buf.data());
    }
};

#endif
