package qdtest;

/** A subclass of the alarm record class (see SubRecord). */
public class SubAlarmRecord extends com.korvane.qdjni.QDJniAlarmRecord {
}
