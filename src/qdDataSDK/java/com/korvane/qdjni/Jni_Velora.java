package com.korvane.qdjni;

/**
 * The native entry points of libqdDataSDK. The program loads the library
 * (System.load or System.loadLibrary("qdDataSDK")) before the first call;
 * this class only declares the natives.
 */
public final class Jni_Velora {
    private Jni_Velora() {}

    // ---- connection, login and settings
    public static native int connectEx(String jstrIP, int jnPort, String jstrBakIP, int jnBakPort);
    public static native int connect3(String jstrIP, int jnPort, String jstrBakIP, int jnBakPort);
    public static native int disconnect();
    public static native int testConnect(IntWrapper connStatus, int timeoutSec);
    public static native int login(String szUser, String szPwd);
    public static native int getServerMsTime(LongWrapper msTime);
    public static native void setRequestTimeout(int timeout);
    public static native void setAPIOption(int option);
    public static native int getNewlyTagVersion(LongWrapper handleWrapper);
}
