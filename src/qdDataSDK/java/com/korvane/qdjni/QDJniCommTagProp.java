package com.korvane.qdjni;

/**
 * Properties common to tags of every class, with the parameter fields.
 * The natives reach the fields by name and signature; strings may be null
 * (sent as "").
 */
public class QDJniCommTagProp extends QDJniTagCommon {
    // Parameter fields (uint8 in the record: 128 to 255 read as negative).
    public byte m_param1;
    public byte m_param2;
    public byte m_param3;
    public byte m_param4;
    public byte m_param5;

    public QDJniCommTagProp() {}
}
