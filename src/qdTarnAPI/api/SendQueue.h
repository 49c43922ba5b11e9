// One data node's share of a no-wait snapshot save, as it waits in the API
// object's queue for the sender thread.
#ifndef QD3_SENDQUEUE_H
#define QD3_SENDQUEUE_H

#include <vector>

#include "data_types.h"
#include "velora.h"

namespace qd3 {
namespace api {

// Room of the copy a queued string or blob value gets.
const uint16 nQUEUED_VALUE_BYTES = 1000;

// Copies share the value buffers of string and blob records; destroying a
// batch frees neither. The queued copy owns them and the sender frees them
// after the send (FreeValueBuffers).
struct Messagebatch {
    uint32 _srv_id = 0;
    std::vector<uint32> _tagidVec;
    std::vector<QDRecord> _recordVec;

    // Fills the batch with n records of node nSrvID; a string or blob value
    // is copied into a buffer of its own. Nothing for n of 0 or less or a
    // null array. The caller hands only values that fit the buffer.
    void copy_Message(uint32 nSrvID, int32 n, const uint32* pTagIDs, const QDRecord* pRecords);
    // Frees the value buffers the batch points to and clears the pointers.
    void FreeValueBuffers();
};

// True when a string or blob record cannot be queued: more than the buffer
// holds, or a length without bytes.
bool ValueTooLongToQueue(const QDRecord& r);

}  // namespace api
}  // namespace qd3

#endif
