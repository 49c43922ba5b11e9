// setAPIOption: a program of its own, since qdTarnAPI's options cannot be
// cleared.
#include "jni_harness.h"

namespace {

using namespace qdjni_test;

constexpr jint kCentreHasBackup = 119748;

class ApiOption : public JniTest {
protected:
    jint connect()
    {
        return native<jint>("connectEx", "(Ljava/lang/String;ILjava/lang/String;I)I", javaString(u"127.0.0.1"),
                            jint(sim.port()), javaString(u""), 0);
    }
    QdsimCentre sim;
};

TEST_F(ApiOption, FourDropsTheBackupCheck)
{
    // The centre reports a backup the caller does not give.
    ASSERT_EQ(sim.control("text cc1 read_cc_addr host_addr=127.0.0.1;backup_addr=127.0.0.2;"), "ok");
    EXPECT_EQ(connect(), kCentreHasBackup);
    EXPECT_EQ(native<jint>("disconnect", "()I"), 0);  // a failed connect still counts

    native<void>("setAPIOption", "(I)V", 4);
    EXPECT_EQ(connect(), 0);
    EXPECT_EQ(native<jint>("disconnect", "()I"), 0);
}

}  // namespace
