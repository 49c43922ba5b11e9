package com.korvane.qdsdk.common;

/**
 * One condition of a tag search: a property number, a relation and the value
 * compared with. The byte fields are read as unsigned numbers 0 to 255 (a
 * property number above 127, e.g. 153, is written as its negative byte).
 */
public class QDQueryTagCondition {
    /** Property number: 0 to 35 for the common properties, or a further number the search accepts (103 collector id, 105 device id). */
    public byte tagPropID;
    /** Relation: 0 equal, 1 not equal, 2 greater, 3 less, 4 greater or equal, 5 less or equal, 6 like. */
    public byte queryRelation;
    /** The value as text (at most 255 bytes once converted; null is ""). */
    public String queryValue;

    public QDQueryTagCondition() {}

    public QDQueryTagCondition(byte tagPropID, byte queryRelation, String queryValue) {
        this.tagPropID = tagPropID;
        this.queryRelation = queryRelation;
        this.queryValue = queryValue;
    }
}
