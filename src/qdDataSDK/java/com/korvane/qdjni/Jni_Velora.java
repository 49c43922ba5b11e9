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

    // ---- snapshots and archive change
    public static native int querySnapShot(int nTagID, byte nTagType, QDJniRecord record);
    public static native int querySnapShots(int[] tagIDs, int nTagNum, QDJniRecord[] records, int[] errCodes);
    public static native int saveSnapShot(int nTagID, byte nTagType, QDJniRecord record);
    public static native int saveSnapshots(int[] tagIDArray, int recordCount, QDJniRecord[] snapRecords,
                                           int[] errCodesOut);
    public static native int saveSnapshotsNowait(int[] tagIDArray, int recordCount, QDJniRecord[] snapRecords,
                                                 int[] errCodesOut);
    public static native int saveDisorderSnapshots(int recordCount, int nTagID, QDJniRecord[] snapRecords);
    public static native int saveTagsDisorderSnapshots(int recordCount, int[] tagIDArray, QDJniRecord[] snapRecords,
                                                       int[] errorCodes);
    public static native int modifyRecord(int nTagID, byte nTagType, QDJniRecord record);

    // ---- history
    public static native int queryRawRecordsCount(int nTagID, QDJniTime querystarttime, QDJniTime queryendtime,
                                                  IntWrapper recCount);
    public static native int queryRawRecords(int nTagID, byte nType, QDJniTime starttime, QDJniTime endtime,
                                             int nRecNum, QDJniRecord[] record);
    public static native int querySpecifyNumRawRecords(int nTagID, byte nType, QDJniTime start, int bBackward,
                                                       int nQueryRecNum, QDJniRecord[] record);
    public static native int queryInterpRecords(int nTagID, byte nTagType, int nRecNum, QDJniRecord[] record,
                                                int[] errorcodes);
    public static native int queryInterpRecordsByMode(int nTagID, byte nTagType, int nRecNum, QDJniRecord[] record,
                                                      int[] errorcodes, int nMode);
    public static native int queryTagsInterpRecordsByMode(int nMode, int[] tagIDs, int nRecNum, QDJniRecord[] record,
                                                          int[] errorcodes);

    // ---- statistics
    public static native int getTagMean(int nTagID, QDJniTime querystarttime, QDJniTime queryendtime,
                                        int nQulityMode, int nWeightMode, float fPercentGood,
                                        DoubleWrapper meanValue);
    public static native int getTagMax(int tagID, QDJniTime startTime, QDJniTime endTime, float percGood,
                                       DoubleWrapper maxValueWrapper);
    public static native int getTagMin(int tagID, QDJniTime startTime, QDJniTime endTime, float percGood,
                                       DoubleWrapper minValueWrapper);
    public static native int getTagSum(int tagID, QDJniTime startTime, QDJniTime endTime, float percGood,
                                       DoubleWrapper sumValueWrapper);
    public static native int getTagPercentGood(int tagID, QDJniTime startTime, QDJniTime endTime,
                                               DoubleWrapper percGoodWrapper);
    public static native int getTagStats(int tagID, int statsType, QDJniTime startTime, QDJniTime endTime,
                                         int sampleType, int samplePeriod, int sampleOffset, double extParam1,
                                         double extParam2, String jsFilterExpr, int nFilterFailMode,
                                         int useBadValue, DoubleWrapper valueWrapper);
    public static native int queryStatsTagID(String jstrTagName);

    // ---- tag searches, result-set steps and the common properties of all tags
    public static native int queryBasicTagsByConds(com.korvane.qdsdk.common.QDQueryTagCondition[] condsArray,
                                                   int condsCount, long returnPropMask, long returnPropExtMask,
                                                   LongWrapper tagIteHandle);
    public static native int queryTagsByConds(com.korvane.qdsdk.common.QDQueryTagCondition[] condsArray,
                                              int condsCount, long TagClassMask, long PropMask,
                                              LongWrapper tagIteHandle);
    public static native int querySpecifyPageTagsCond(long tagclassmask,
                                                      com.korvane.qdsdk.common.QDQueryTagCondition[] condArray,
                                                      int condcount, long commMask, long extMask, int startID,
                                                      int capacity, LongWrapper iteratorHandle);
    public static native int queryTagNumCond(int qdClass, com.korvane.qdsdk.common.QDQueryTagCondition[] condArray,
                                             int condCount, IntWrapper num);
    public static native int queryTagsCondEx(String TagName, String TagDesc, long nPropMask, long nPropExtMask,
                                             LongWrapper handleWrapper);
    public static native int queryTagsCond(String TagName, String TagDesc, long nPropMask, long nPropExtMask);
    public static native int queryAllTagsProps(long TagClassMask, long PropMask, IntWrapper TagCount,
                                               LongWrapper PropArray);
    public static native int getPropArray(int tagCount, long propHandle, QDJniCommTagProp[] commTagPropArray);
    public static native int getItemStep(long IterHandle, QDJniTagProp tagprop);
    public static native int getCommItemStep(long IterHandle, QDJniCommTagProp tagprop);
    public static native int getIDItemStep(long IterHandle, IntWrapper id);

    // ---- alarm groups
    public static native int addAlarmGroup(AlarmGroup alarmgroup);
    public static native int deleteAlarmGroup(int nAlarmGroupID);
    public static native int modifyAlarmGroupName(int nAlarmGroupID, String groupName);
    public static native int modifyAlarmGroupDesc(int nAlarmGroupID, String groupDesc);
    public static native int modifyAlarmParentID(int nAlarmGroupID, int nParentID);
    public static native int queryAlarmGroupID(String alarmGroupName, int nParentID);
    public static native int queryAlarmGroupProp(int nGroupID, AlarmGroup alarmgroup);
    public static native int queryAmGroup(int groupid, AlarmGroup amgroup);
    public static native int queryAlarmChildGroupsEx(int nAlarmGroupID, LongWrapper handleWrapper);
    public static native int queryAlarmChildGroups(int nAlarmGroupID);
    public static native int getAmChildGroupsItemStep(long IterHandle, AlarmGroup alarmgroup);
    public static native int queryAlarmChildTagsEx(int nAlarmGroupID, LongWrapper handleWrapper);
    public static native int queryAlarmChildTags(int nAlarmGroupID);
    public static native int getAmChildTagsItemStep(long IterHandle);

    // ---- alarm records
    public static native int acknowledgeAlarm(int nAlarmTagID, QDJniTime time);
    public static native int commentAlarm(int nAlarmTagID, QDJniTime recordtime, String strCommet);
    public static native int queryAlarmSnapshot(int nAlarmTagID, long nPropMask, QDJniAlarmRecord record);
    public static native int queryAlarmSnapshots(int[] nAlarmTagID, int nTagNum, long nPropMask,
                                                 QDJniAlarmRecord[] AlarmRecordArray, int[] errCode);
    public static native int queryAlarmRecordsEx(int nAlarmTagID, QdAlarmQuery querycond, long nPropMask,
                                                 LongWrapper handleWrapper);
    public static native int queryAlarmRecords(int nAlarmTagID, QdAlarmQuery querycond, long nPropMask);
    public static native int queryAllAlarmRecordsEx(int[] nAlarmTagIDs, int alarmTagCount, QdAlarmQuery querycond,
                                                    long nPropMask, LongWrapper handleWrapper);
    public static native int queryAllAlarmRecordsHandle(int[] nAlarmTagIDs, int alarmTagCount,
                                                        QdAlarmQuery querycond, long nPropMask,
                                                        LongWrapper alarmHandle);
    public static native int queryAllAlarmRecords(int[] nAlarmTagIDs, int alarmTagCount, QdAlarmQuery querycond,
                                                  long nPropMask);
    public static native int queryAlarmGroupRecordsEx(int nAlarmGroupID, QdAlarmQuery queryCond, long nPropMask,
                                                      LongWrapper handleWrapper);
    public static native int queryAlarmGroupRecords(int nAlarmGroupID, QdAlarmQuery queryCond, long nPropMask);
    public static native int getAmTagRecordsItemStep(long IterHandle, QDJniAlarmRecord alarmrecord);
    public static native int getAmGroupRecordsItemStep(long IterHandle, QDJniAlarmRecord amrecord);

    // ---- polled subscriptions, REST registration, result sets
    public static native int registerSnCallback(int nNum, int[] tagIDs);
    public static native int unregisterSnCallback(int nNum, int[] tagIDs);
    public static native int getRegisterTagSnHandle(LongWrapper handleWrapper);
    public static native int getRegisterTagSnNum(long hSn);
    public static native void getRegisterTagSn(long hSn, int[] id_arry, QDJniRecord[] rec_arry);
    public static native void freeRegisterTagSnHandle(long hSn);
    public static native int registerAmCallback();
    public static native int getRegisterTagAmHandle(LongWrapper handleWrapper);
    public static native int getRegisterTagAmNum(long hAm);
    public static native void getRegisterTagAm(long hAm, QDJniAlarmRecord[] rec_arry);
    public static native void freeRegisterTagAmHandle(long hAm);
    public static native int register_rest(int nNum, TagInfoWithField[] tagArray);
    public static native int unregister_rest(int nNum, TagInfoWithField[] tagArray);
    public static native int sendRedisInfo(RedisInfo redisInfo);
    public static native void setRequestCacheCapacity(int njCapacity);
    public static native int freeIterator(long Iter);
}
