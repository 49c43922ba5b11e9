// Result codes of the snapshot and history operations routed to the data
// nodes.
#ifndef QD3_DATA_CODES_H
#define QD3_DATA_CODES_H

namespace qd3 {
namespace api {

enum {
    EC_QD3_NODE_WITHOUT_ENTRIES = 117825,  // the grouping lists a data node with no entries
    EC_QD3_VALUE_NOT_QUEUEABLE = 119540,   // a string or blob value the no-wait save cannot copy (over 1000 bytes, or a length without bytes), or a redundancy-status text of 1000 bytes or more
    EC_QD3_TYPE_NOT_TAGS = 119548,         // a saved QD3Record whose nTagType is not its tag's type: not sent (a qdDNAPI save writes the tag's type into its QDRecord instead)
    EC_QD3_SN_SAVE_PARTIAL = 119609,       // some records of a snapshot save failed
    EC_QD3_SN_QUERY_PARTIAL = 119610,      // some snapshots could not be read
    EC_QD3_AR_INTERP_PARTIAL = 119611,     // some interpolated values could not be read
    EC_QD3_QUEUE_FULL = 119757,            // the asynchronous snapshot queue holds 10000 batches
};

// Most records, and most sample times, of one history read.
const int nAR_MAX_RECORDS = 65535;
// Most records of one snapshot save request to a data node.
const int nSN_MAX_NODE_RECORDS = 65535;

}  // namespace api
}  // namespace qd3

#endif
