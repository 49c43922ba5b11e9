package com.korvane.qdjni;

/**
 * Conditions of an alarm-record query: the time range and the masks of
 * acknowledgement, type, priority and restore states (-1 selects every
 * state). nCommentMask is not used by the query.
 */
public class QdAlarmQuery {
    public int nStartSec;
    public short nStartMsec;
    public int nEndSec;
    public short nEndMsec;
    public byte nAckMask;
    public byte nTypeMask;
    public byte nPriorMask;
    public byte nRestoreMask;
    public byte nCommentMask;

    public QdAlarmQuery() {}
}
