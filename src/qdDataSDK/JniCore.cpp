// Connection, login and settings natives.
#include <jni.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "JniSupport.h"
#include "TarnAPI.h"
#include "com_korvane_qdjni_Jni_Velora.h"
#include "qd3Struct.h"

using qdjni::CString;
using qdjni::kBridgeFailure;

namespace {

// Fewer than 13 characters, or no reply text at all.
constexpr jint kErrVersionReplyShort = 116201;  // a tag-version reply without its "tag_version=N;" text

const char kVersionRequest[] = "cmdtype=read_version;";
const char kVersionError[] = "err Java_com_korvane_qdjni_Jni_1Velora_getNewlyTagVersion!!!";

// Shared body of connectEx and connect3. Both addresses are converted before anything is sent, so
// a failed conversion returns kBridgeFailure with no connection attempted.
jint connectTo(JNIEnv* env, jstring ip, jint port, jstring bakIp, jint bakPort)
{
    CString host(env, ip);
    CString backup(env, bakIp);
    if (!host.ok() || !backup.ok())
        return kBridgeFailure;
    QD3Connection c;
    // Zeroing first leaves any member not set below at 0 instead of stack contents.
    memset(&c, 0, sizeof c);
    qdjni::putText(c.szAddress, host.get());
    // Only the low 16 bits of the Java int are kept: 65616 becomes port 80 and -1 becomes 65535,
    // with no range error.
    c.nPort = uint16(port & 0xFFFF);
    qdjni::putText(c.szBakAddress, backup.get());
    c.nBakPort = uint16(bakPort & 0xFFFF);
    c.nTimeout = 3;
    return nt3_connect(&c);
}

// atoi's reading (blanks, a sign, the leading digits; 0 without any) with
// no undefined behaviour on overflow.
long long parseLeadingInt(const char* s)
{
    while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
        ++s;
    // strtoll clamps on overflow instead of being undefined, and stops at the first non-digit, so
    // "12;" gives 12.
    return strtoll(s, nullptr, 10);
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_connectEx(JNIEnv* env, jclass, jstring jstrIP, jint jnPort,
                                                                    jstring jstrBakIP, jint jnBakPort)
{
    return connectTo(env, jstrIP, jnPort, jstrBakIP, jnBakPort);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_connect3(JNIEnv* env, jclass, jstring jstrIP, jint jnPort,
                                                                   jstring jstrBakIP, jint jnBakPort)
{
    return connectTo(env, jstrIP, jnPort, jstrBakIP, jnBakPort);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_disconnect(JNIEnv*, jclass)
{
    return nt3_disconnect();
}

// Sends nothing: reports whether qdTarnAPI holds an active config-centre
// node (host or backup) as 1 or 0; its code when it holds no connection.
JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_testConnect(JNIEnv* env, jclass, jobject connStatus,
                                                                      jint /*timeoutSec*/)
{
    if (connStatus == nullptr)
        return kBridgeFailure;
    // Looked up before the status call, so a failed lookup returns without asking for the status.
    jfieldID value = qdjni::intWrapperValue(env);
    if (value == nullptr)
        return kBridgeFailure;
    QD3ConfigCenterStatus status;
    const int32 rc = ut3_get_cc_status(&status);
    if (rc != 0)
        return rc;
    // One active node is enough; status is read only after rc was 0, as it is not initialised
    // here.
    const bool active = status.nHostStatus == QD3_RY_STATUS_ACTIVE || status.nBackupStatus == QD3_RY_STATUS_ACTIVE;
    env->SetIntField(connStatus, value, active ? 1 : 0);
    return 0;
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_login(JNIEnv* env, jclass, jstring szUser, jstring szPwd)
{
    CString user(env, szUser);
    CString password(env, szPwd);
    if (!user.ok() || !password.ok())
        return kBridgeFailure;
    return sc3_login(user.get(), password.get());
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_getServerMsTime(JNIEnv* env, jclass, jobject msTime)
{
    if (msTime == nullptr)
        return kBridgeFailure;
    // The field is resolved before the request, and the wrapper is written only when the call
    // returns 0; on failure it keeps its old value.
    jfieldID value = qdjni::longWrapperValue(env);
    if (value == nullptr)
        return kBridgeFailure;
    int64 ms = 0;
    const int32 rc = ut3_get_server_ms_time(&ms);
    if (rc == 0)
        env->SetLongField(msTime, value, jlong(ms));
    return rc;
}

JNIEXPORT void JNICALL Java_com_korvane_qdjni_Jni_1Velora_setRequestTimeout(JNIEnv*, jclass, jint timeout)
{
    ut3_set_request_timeout(timeout);
}

JNIEXPORT void JNICALL Java_com_korvane_qdjni_Jni_1Velora_setAPIOption(JNIEnv*, jclass, jint option)
{
    // The widening keeps the sign: -1 arrives as a 64-bit -1, so an option with bit 31 set also
    // has all the upper bits set.
    ut3_set_api_option(int64(option));
}

// Sends a text command and cuts the number out of the reply by position, not by searching for the
// key. The wrapper is written only on success.
JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_getNewlyTagVersion(JNIEnv* env, jclass,
                                                                             jobject handleWrapper)
{
    if (handleWrapper == nullptr)
        return kBridgeFailure;
    jfieldID value = qdjni::longWrapperValue(env);
    if (value == nullptr)
        return kBridgeFailure;
    char* reply = nullptr;
    int32 rc = cc3_cmd(kVersionRequest, &reply);
    // "tag_version=" (12 characters), the number, ";": 13 at least.
    if (rc == 0 && (reply == nullptr || strlen(reply) < 13))
        rc = kErrVersionReplyShort;
    // Takes both a failed command and a reply that is too short; the reply is released here as
    // well, since this path returns early.
    if (rc != 0) {
        cc3_cmd_free(reply);
        printf("%s\n", kVersionError);
        fflush(stdout);
        return rc;
    }
    const size_t n = strlen(reply);
    char text[100] = {0};
    // Skips the 12-character key and drops the last character: "tag_version=57;" has n = 15, so 2
    // bytes, "57", are copied. The length check above keeps n - 13 from wrapping below zero, and
    // the cap of 99 leaves the final zero of text in place.
    memcpy(text, reply + 12, n - 13 < 99 ? n - 13 : 99);
    printf("#%d, %s\n", int(n), text);
    fflush(stdout);
    // The cast keeps the low 32 bits, so 4294967297 becomes 1.
    const jint version = jint(parseLeadingInt(text));  // as atoi, an int
    env->SetLongField(handleWrapper, value, jlong(version));
    cc3_cmd_free(reply);
    return 0;
}

}  // extern "C"
