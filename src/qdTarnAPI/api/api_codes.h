// Result codes of the qd3 API front.
#ifndef QD3_API_CODES_H
#define QD3_API_CODES_H

namespace qd3 {
namespace api {

enum {
    EC_QD3_ITEM_FAILED = 117803,        // item not processed yet, or some items of a batch failed
    EC_QD3_NO_CONNECTION = 117804,      // no config-centre connection
    EC_QD3_EMPTY_REQUEST = 117805,  // an empty request buffer
    EC_QD3_EMPTY_REPLY = 117806,  // the config centre returned no reply bytes
    EC_QD3_NO_DATANODE_OBJECT = 117826,  // no connection object for a data node
    EC_QD3_API_SWITCH_CONFIGNODE = 117827,  // another config centre is connected
    EC_QD3_COUNT_WITHOUT_CONN = 117828,  // nt3_connect: connections are counted but no connection record exists
    EC_QD3_NO_MEMORY = 110241,
    EC_QD3_NULL_ARG = 119501,
    EC_QD3_BAD_HANDLE = 119502,         // a result set that is not alive: freed, doubled or invented
    EC_QD3_NO_ACTIVE_NODE = 119632,     // null handle, or neither node active
    EC_QD3_CC_REPORTS_BACKUP = 119748,  // the config centre has a backup the caller did not give
    EC_QD3_CC_REPORTS_NO_BACKUP = 119749,  // nt3_connect was given a backup the config centre does not report (see ut3_set_api_option 4)
    EC_QD3_END_OF_RESULT_SET = 119626,
    EC_QD3_DATANODE_USES_CC_PORT = 119747,  // a data node added or changed with the config centre's own port
    EC_QD3_REPLY_ITEM_COUNT = 116201,   // a batch reply with another number of items than sent
    EC_QD3_REPLY_TOO_MANY = 116202,     // a page reply with more items than asked for
    EC_QD3_DS_STATE_NOT_FOUND = 119682,  // no state of the digital set has the value asked for
    EC_QD3_ARRAY_TOO_SMALL = 117833,    // a client-info array below 1 entry, or a socket array below 100
    EC_QD3_NO_DATANODE = 117928,        // the catalogue holds no data node
    EC_QD3_DATANODE_GONE = 117902,      // a data node's connection object went away during the call
};

// Option bit that switches the backup-address check of the connect off.
const long long QD3_OPTION_NO_BACKUP_CHECK = 4;

}  // namespace api
}  // namespace qd3

#endif
