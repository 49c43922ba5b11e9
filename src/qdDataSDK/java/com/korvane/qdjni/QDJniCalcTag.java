package com.korvane.qdjni;

/**
 * Properties of a calculated tag: the common ones and its expression settings.
 * The natives reach the fields by name and signature; strings are never
 * required to be non-null (null is sent as "").
 */
public class QDJniCalcTag {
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

    // Calculated-tag extension.
    public byte m_calcMode;
    public int m_calcPeriod;
    public String m_calcExpr;
    public boolean m_calcHistory;
    public int m_calcStartDate;
    public int m_calcEndDate;
    public boolean m_haveEndTime;
    public String m_sourceTagName;

    public QDJniCalcTag() {}
}
