package com.korvane.qdsdk.base;

/** A user of the config centre, as the security natives read and write it. */
public class QDUser {
    public String userName;
    public String userPwd;
    public String userDesc;

    public QDUser() {}
}
