package com.korvane.qdjni;

/**
 * Properties of a calculated tag: the common ones (without the parameter
 * fields) and its expression settings.
 * The natives reach the fields by name and signature; strings may be null
 * (sent as "").
 */
public class QDJniCalcTag extends QDJniTagCommon {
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
