package com.korvane.qdjni;

/**
 * Properties of a point tag: the common ones and the point extension.
 * The natives reach the fields by name and signature; strings may be null
 * (sent as "").
 */
public class QDJniTagProp extends QDJniCommTagProp {
    // Point-tag extension.
    public String m_instrumentPoint;
    public byte m_instrumentPointType;
    public String m_CollectorName;
    public int m_CollectorID;
    public String m_DeviceName;
    public int m_DeviceID;
    public String m_ScanGroupName;
    public int m_ScanGroupID;

    public QDJniTagProp() {}
}
