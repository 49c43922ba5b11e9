// Pushed notifications of a data node: the dispatcher reads a message's type
// and length, hands the body to the decoder of its type (alarm, SPC alarm,
// snapshot and value-change lists) and passes what decodes to the callbacks,
// which read every byte they are given.
#include <cstring>

#include "GlobalManager.h"
#include "qdAPI.h"
#include "fuzz_input.h"

namespace {

volatile uint8_t g_sink;

void touch(const void* p, size_t n)
{
    const uint8_t* b = static_cast<const uint8_t*>(p);
    uint8_t x = 0;
    for (size_t i = 0; i < n; ++i)
        x ^= b[i];
    g_sink = x;
}

void on_alarm(int8, const struct _QDAlarmRecord* rec) { touch(rec, sizeof(QDAlarmRecord)); }
void on_spc_alarm(int8, const struct _QDSPCAlarmRecord* rec) { touch(rec, sizeof(QDSPCAlarmRecord)); }
void on_snapshot(uint32, const QDRecord* rec)
{
    touch(rec, sizeof(*rec));
    if ((rec->nTagType == QD_TAG_TYPE_STRING || rec->nTagType == QD_TAG_TYPE_BLOB) && rec->value.strBlob.nLenBuf > 0)
        touch(rec->value.strBlob.pBuf, rec->value.strBlob.nLenBuf);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QDAPICommon* p = get_global_var();
    // The first byte says which callbacks are set: a type without one is
    // dropped before its decoder runs.
    qdfuzz::Input in(data, size);
    const uint8_t set = in.take<uint8_t>();
    p->set_alarm_callback((set & 1) ? nullptr : on_alarm);
    p->set_spc_alarm_callback((set & 2) ? nullptr : on_spc_alarm);
    p->set_sn_callback((set & 4) ? nullptr : on_snapshot);
    p->set_sn_value_change_callback((set & 8) ? nullptr : on_snapshot);

    qdfuzz::Input::Msg m = in.rest();
    QDAPICommon::_NotifyMsg msg;
    msg.nLenBuf = m.len;
    msg.pBuf = m.buf.release();  // the dispatcher frees it
    msg.strIP = "127.0.0.1";
    msg.nPort = 5000;
    QDAPICommon::DispatchNotifyMsg(p, msg);
    return 0;
}
