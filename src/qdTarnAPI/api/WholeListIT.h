// Result sets over a list that the config centre always sends whole (the
// request carries no start position): the first fetch keeps the list and
// later fetches page through the kept copy, so every item comes once,
// whatever the page size, and the set ends after the last one without
// asking again.
#ifndef QD3_WHOLE_LIST_IT_H
#define QD3_WHOLE_LIST_IT_H

#include <algorithm>
#include <cstddef>
#include <vector>

#include "QDIterator.h"

namespace qd3 {
namespace api {

// T is the record handed out, Item the value class the list arrives in.
template <class T, class Item>
class CWholeListIT : public CIterator<T> {
protected:
    // The whole list into items; nWanted is the page size asked for.
    virtual int32 FetchAll(int32 nWanted, std::vector<Item>& items) = 0;
    // One kept item into its record (cleared first by toStruct).
    virtual void Put(const Item& item, T& rec) const { item.toStruct(rec); }

    int32 GetItemsFromSrv(int32* pCount) override
    {
        if (!fetched_) {
            std::vector<Item> items;
            const int32 rc = FetchAll(*pCount, items);
            if (rc != 0)
                return rc;
            items_.swap(items);
            fetched_ = true;
        }
        const size_t n = std::min(static_cast<size_t>(std::max(*pCount, 0)), items_.size() - next_);
        for (size_t i = 0; i < n; ++i)
            Put(items_[next_ + i], this->m_items[i]);
        next_ += n;
        *pCount = static_cast<int32>(n);
        return 0;
    }

private:
    bool fetched_ = false;
    std::vector<Item> items_;
    size_t next_ = 0;
};

}  // namespace api
}  // namespace qd3

#endif
