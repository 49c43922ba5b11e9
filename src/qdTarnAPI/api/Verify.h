// Argument checks of the exported operations.
#ifndef QD3_VERIFY_H
#define QD3_VERIFY_H

#include "data_types.h"
#include "os/os_language.h"

namespace qd3 {
namespace api {

class Verify {
public:
    // The callers' character set, kept equal to the library's setting.
    QD_OS_CHARSET charset = QD_OS_CHARSET_SYS;

    // Clears *szCmdOut first; 119501 when either pointer is null.
    int32 verify_cc3_cmd(const char* szCmdIn, char** szCmdOut) const;
};

}  // namespace api
}  // namespace qd3

#endif
