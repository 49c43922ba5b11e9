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

    // ---- point tags, name lookups of every tag class, calculated tags
    public static native int addTag(QDJniTagProp tagprop, long tagmask, long ntagextmask);
    public static native int addTagWithNodeName(QDJniTagProp tagprop, long tagmask, long ntagextmask,
                                                String szNodeName);
    public static native int deleteTag(int nTagID);
    public static native int getTag(int nTagID, QDJniTagProp tagprop);
    public static native int modifyTag(QDJniTagProp tagprop, long nTagMask, long nTagExtMask);
    public static native int getTagType(int tagID, IntWrapper typeIntWrapper);
    public static native byte queryTagType(String jstrTagName);
    public static native int queryTagID(String jstrTagName);
    public static native int queryTagIDByName(String jstrTagName, IntWrapper tagID);
    public static native int queryTagIDsByNames(String[] tagNames, int namesCount, int[] tagIDs, int[] errorCodes);
    public static native int addCalcTag(QDJniCalcTag tagprop, long tagmask, long extmask);
    public static native int modifyCalcTag(QDJniCalcTag tagprop, long tagmask, long extmask);
    public static native int queryCalcTag(int nTagID, QDJniCalcTag tagprop);
}
