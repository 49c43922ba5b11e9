// freeIterator on handles that name no result set: ignored, always 0 (the
// release of live result sets is tested with the natives that open them).
#include "jni_harness.h"

namespace {

using namespace qdjni_test;

class FreeIterator : public JniTest {};

TEST_F(FreeIterator, NoResultSetIsIgnored)
{
    for (jlong h : {jlong(0), jlong(1), jlong(0x7FFFFFFF), jlong(-1), jlong(0x100000001LL)})
        EXPECT_EQ(native<jint>("freeIterator", "(J)I", h), 0) << h;
}

}  // namespace
