package com.korvane.qdjni;

/**
 * One value of a tag: its time, quality (0 to 65535), value type and the
 * one value field of that type (nTagType: INT8 0, INT16 1, INT32 2,
 * FLOAT32 3, FLOAT64 4, DIGITAL 5, STRING 6, BLOB 7). Natives that save a
 * record take the type from the tag itself, not from nTagType.
 */
public class QDJniRecord {
    public int nSec;
    public short nMsec;
    public int nQuality;
    public byte nTagType;
    public byte nInt8;
    public short nInt16;
    public int nInt32;
    public float fFloat32;
    public double fFloat64;
    public byte nDigital;
    public String strValue;
    public byte[] byteValue;

    public QDJniRecord() {}
}
