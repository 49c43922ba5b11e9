// The steps every config-centre request shares: encode the request with
// the current request timeout, exchange it with the active node, decode
// the reply. Operations add their check before and their copying after.
#ifndef QD3_CFG_EXCHANGE_H
#define QD3_CFG_EXCHANGE_H

#include <algorithm>
#include <cstddef>

#include "Impl.h"
#include "api_codes.h"

namespace qd3 {
namespace api {

// encode(timeout, frame) builds the request, decode(bytes, size) reads the
// reply and gives the frame's or the server's code. The code of the
// exchange when it fails, else the decoder's.
template <class Encode, class Decode>
int32 CfgExchange(Impl& impl, Encode encode, Decode decode)
{
    Impl::BufferPair pair(impl.globalvar.request_timeout_.load());
    encode(pair.timeout, pair.first);
    const int32 rc = impl.CfgNodeXfer(pair);
    if (rc != 0)
        return rc;
    return decode(pair.second.data(), static_cast<int>(pair.second.size()));
}

// The per-item codes of a batch reply: 116201 when the reply holds another
// number of items than were sent (nothing copied); else item i's code
// codeAt(i) handed to take(i, code) for every item, and 117803 when any
// of them failed, 0 when none did.
template <class CodeAt, class Take>
int32 TakeBatchCodes(size_t nSent, size_t nReplied, CodeAt codeAt, Take take)
{
    if (nReplied != nSent)
        return EC_QD3_REPLY_ITEM_COUNT;
    bool failed = false;
    for (size_t i = 0; i < nSent; ++i) {
        const int32 code = codeAt(i);
        take(i, code);
        failed = failed || code != 0;
    }
    return failed ? EC_QD3_ITEM_FAILED : 0;
}

// A page reply may hold no more items than were asked for (116202).
inline int32 CheckPageSize(size_t nReplied, int32 nAsked)
{
    return nReplied > static_cast<size_t>(std::max(nAsked, 0)) ? EC_QD3_REPLY_TOO_MANY : 0;
}

}  // namespace api
}  // namespace qd3

#endif
