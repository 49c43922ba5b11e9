// The codec's one setting: the character set of the caller's text, kept by
// the copier.
#include "QD3Proto.h"

#include "QD3ProtoCopy.h"

namespace qd3 {
namespace qdproto {

void CQD3Proto::SetCharSet(QD_OS_CHARSET c) { CQD3ProtoCopy::SetCharSet(c); }

}  // namespace qdproto
}  // namespace qd3
