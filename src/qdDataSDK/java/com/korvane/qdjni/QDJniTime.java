package com.korvane.qdjni;

/** A time: seconds since 1970 (UTC) and milliseconds within the second. */
public class QDJniTime {
    public int nSec;
    public short nMsec;

    public QDJniTime() {}

    public QDJniTime(int sec, short msec) {
        nSec = sec;
        nMsec = msec;
    }
}
