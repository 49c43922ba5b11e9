package com.korvane.qdjni;

/** Settings of the REST forwarding target sent to the data nodes; null fields are sent empty. */
public class RedisInfo {
    public String m_name;
    public String m_hostip;
    public String m_port;
    public String m_password;
    public String m_maxTotal;
    public String m_maxWait;
    public String m_mastername;
    public String m_routingrtalms;
    public String m_routingclearalm;
    public String m_routingrtrec;
    public String m_routingcrs;

    public RedisInfo() {}
}
