// The node-local ids of a list of qd3 tag ids, as the data-node calls take
// them.
#ifndef QD3_TAGIDEXTRACTER_H
#define QD3_TAGIDEXTRACTER_H

#include <cstddef>
#include <vector>

#include "data_types.h"
#include "tagid.h"

namespace qd3 {
namespace api {

// The local ids of qd3 ids, one for one, in the same order.
class TagIDExtracter {
public:
    explicit TagIDExtracter(const std::vector<uint32>& ids)
    {
        _dst.reserve(ids.size());
        for (uint32 id : ids)
            _dst.push_back(id & utility::nTAGID_LOCAL_MASK);
    }
    size_t size() const { return _dst.size(); }
    // A contiguous array for the data-node calls; null when empty.
    uint32* ptr() { return _dst.empty() ? nullptr : _dst.data(); }

private:
    std::vector<uint32> _dst;
};

}  // namespace api
}  // namespace qd3

#endif
