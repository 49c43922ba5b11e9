package com.korvane.qdjni;

/**
 * Properties of a statistics tag: the common ones (without the parameter
 * fields), its source tag and sampling settings.
 * The natives reach the fields by name and signature; strings may be null
 * (sent as "").
 */
public class QDJniStatsTag extends QDJniTagCommon {
    // Statistics-tag extension.
    public String m_sourceTagName;
    public byte m_statsType;
    public int m_sampleStartDate;
    public byte m_sampleMode;
    public int m_sampleInterval;
    public int m_sampleBeginOffset;
    public int m_sampleEndOffset;
    public byte m_sampleMonthBeginDay;
    public byte m_sampleMonthEndDay;
    public boolean m_beginTimeStamp;
    public int m_timeStampOffset;
    public int m_scanPeriod;
    public float m_pctGood;
    public String m_filterExpr;
    public byte m_dropBadMode;
    public double m_countParam1;
    public double m_countParam2;
    public byte m_sampleType;
    public int m_interpOffset;
    public int m_interpPeriod;
    public byte m_conversionType;
    public double m_conversion;
    public byte m_filterFailMode;
    public int m_calcPeriod;
    public boolean m_reset;
    public boolean m_useBadValue;

    public QDJniStatsTag() {}
}
