package com.korvane.qdsdk.base;

/** A user group of the config centre. */
public class QDGroup {
    public String groupName;
    public String groupDesc;

    public QDGroup() {}
}
