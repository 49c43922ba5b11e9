package com.korvane.qdjni;

/**
 * Properties of an alarm tag: the common ones (without the parameter
 * fields), its test expressions, actions and alarm settings.
 * The natives reach the fields by name and signature; strings may be null
 * (sent as "").
 */
public class QDJniAlarmTag extends QDJniTagCommon {
    // Alarm-tag extension.
    public String m_Test1;
    public String m_Test2;
    public String m_Test3;
    public String m_Test4;
    public String m_Action1;
    public String m_Action2;
    public String m_Action3;
    public String m_Action4;
    public String m_SourceTagName;
    public int m_nAlarmGroupID;
    public byte m_nAutoAck;
    public int m_TimeDeadBand;
    public float m_fValueDeadBand;

    public QDJniAlarmTag() {}
}
