// Helpers shared by the argument checks.
#ifndef QD3_VERIFY_RULES_H
#define QD3_VERIFY_RULES_H

#include "Verify.h"
#include "api_codes.h"
#include "qd3Class.h"

// Returns the code of a failing test from the enclosing check.
#define QD3_VERIFY_TRY(expr)          \
    do {                              \
        const int32 rc_ = (expr);     \
        if (rc_ != 0)                 \
            return rc_;               \
    } while (0)

namespace qd3 {
namespace api {
namespace verify_rules {

template <class... P>
bool AnyNull(const P*... p)
{
    return ((p == nullptr) || ...);
}

// The pointer, then the handle cleared for the result set to come.
inline int32 HandleOut(QD3HANDLE* phResultSet)
{
    if (phResultSet == nullptr)
        return EC_QD3_NULL_ARG;
    *phResultSet = nullptr;
    return 0;
}

// Bit n of a property mask.
inline bool Has(int64 mask, int n)
{
    return ((static_cast<uint64>(mask) >> n) & 1u) != 0;
}

// The tag-name rule on a text field, read up to its NUL inside the array.
template <size_t N>
int32 TagNameField(const Verify& v, const char (&field)[N])
{
    return v.verify_tag_name(detail::field_text(field).c_str());
}

// TAG_NAME, REC_ACCESS and TAG_ACCESS of the common block, each when set;
// the start of every family's rules but the point tag's.
template <class R>
int32 NameAndAccess(const Verify& v, int64 comm, const R& r)
{
    if (Has(comm, QD3_COMM_PROP_TAG_NAME))
        QD3_VERIFY_TRY(TagNameField(v, r.szTagName));
    if (Has(comm, QD3_COMM_PROP_REC_ACCESS))
        QD3_VERIFY_TRY(Verify::verify_access(true, r.nRecAccess));
    if (Has(comm, QD3_COMM_PROP_TAG_ACCESS))
        return Verify::verify_access(false, r.nTagAccess);
    return 0;
}

}  // namespace verify_rules
}  // namespace api
}  // namespace qd3

#endif
