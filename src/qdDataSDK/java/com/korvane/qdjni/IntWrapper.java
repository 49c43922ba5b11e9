package com.korvane.qdjni;

/** An int out-parameter: a native writes Value, the caller reads it. */
public class IntWrapper {
    public int Value;

    public IntWrapper() {}

    public IntWrapper(int value) {
        Value = value;
    }
}
