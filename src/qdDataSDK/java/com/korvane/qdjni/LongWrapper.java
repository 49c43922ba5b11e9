package com.korvane.qdjni;

/** A long out-parameter (handles, times, versions): a native writes Value. */
public class LongWrapper {
    public long Value;

    public LongWrapper() {}

    public LongWrapper(long value) {
        Value = value;
    }
}
