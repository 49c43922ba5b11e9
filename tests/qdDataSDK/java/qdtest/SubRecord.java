package qdtest;

/**
 * A subclass of the record class: Java passes an array of it where an
 * array of QDJniRecord is declared, and such an array refuses to store a
 * plain QDJniRecord.
 */
public class SubRecord extends com.korvane.qdjni.QDJniRecord {
}
