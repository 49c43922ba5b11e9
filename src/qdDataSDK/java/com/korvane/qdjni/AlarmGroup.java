package com.korvane.qdjni;

/**
 * An alarm group of the config centre: name and description (at most 255
 * bytes each once converted; null is ""), its id and its parent's id (0: the
 * root).
 */
public class AlarmGroup {
    public String m_GroupName;
    public String m_GroupDesc;
    public int m_GroupID;
    public int m_ParentID;

    public AlarmGroup() {}
}
