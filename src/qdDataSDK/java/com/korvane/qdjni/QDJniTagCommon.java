package com.korvane.qdjni;

/**
 * The properties every tag class carries, in the order of the common
 * property records. Not used on its own: each tag class extends it.
 */
abstract class QDJniTagCommon {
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

    QDJniTagCommon() {}
}
