package com.korvane.qdjni;

/**
 * Properties of a point tag: the common ones and the point extension.
 * The natives reach the fields by name and signature; strings are never
 * required to be non-null (null is sent as "").
 */
public class QDJniTagProp {
    // Common block, shared by every tag class.
    public String m_tagName;
    public int m_tagID;
    public byte m_tagType;
    public byte m_tagClass;
    public boolean m_archiving;
    public boolean m_scan;
    public int m_changeDate;
    public String m_changer;
    public int m_creationDate;
    public String m_creator;
    public int m_excMaxTime;
    public float m_excDev;
    public float m_compDev;
    public int m_compMaxTime;
    public byte m_compType;
    public byte m_recAccess;
    public String m_recOperateGroup;
    public String m_recOwnerGroup;
    public byte m_tagAccess;
    public String m_tagOperateGroup;
    public String m_tagOwnerGroup;
    public float m_span;
    public float m_minValue;
    public String m_digitalSet;
    public String m_engUnits;
    public String m_descriptor;

    // Parameter fields (uint8 in the record: 128 to 255 read as negative).
    public byte m_param1;
    public byte m_param2;
    public byte m_param3;
    public byte m_param4;
    public byte m_param5;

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
