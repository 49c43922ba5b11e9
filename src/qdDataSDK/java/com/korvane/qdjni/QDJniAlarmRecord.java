package com.korvane.qdjni;

/** One alarm record of an alarm tag. nextItemHandle is not written by the natives. */
public class QDJniAlarmRecord {
    public int nAlarmTagID;
    public int startTimeSec;
    public short startTimeMSec;
    public int endTimeSec;
    public short endTimeMSec;
    public int ackTimeSec;
    public short ackTimeMSec;
    public int commentTimeSec;
    public short commentTimeMSec;
    public int nextItemHandle;
    public byte nAcked;
    public byte nRestored;
    public byte nCommented;
    public byte nPriority;
    public byte nAckType;
    public byte nAlarmType;
    public String strSrcValue;
    public String strTest;
    public String strComment;
    public String strAcker;
    public String strCommentor;

    public QDJniAlarmRecord() {}
}
