package com.korvane.qdjni;

/** A (tag id, field id) pair of a REST forwarding registration. */
public class TagInfoWithField {
    public int m_nTagID;
    public int m_nFieldID;

    public TagInfoWithField() {}

    public TagInfoWithField(int tagID, int fieldID) {
        m_nTagID = tagID;
        m_nFieldID = fieldID;
    }
}
