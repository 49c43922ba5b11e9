package com.korvane.qdsdk.base;

/** An authorisation item of the config centre (its name and description). */
public class QDAuthItem {
    public String authItemName;
    public String authItemDesc;

    public QDAuthItem() {}
}
