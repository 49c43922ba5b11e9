package com.korvane.qdjni;

/** A double out-parameter (statistics results): a native writes Value. */
public class DoubleWrapper {
    public double Value;

    public DoubleWrapper() {}

    public DoubleWrapper(double value) {
        Value = value;
    }
}
