// Manager of the data-node connections, one qdDNAPI connection per node.
#ifndef QD3_QDAPIMGR_H
#define QD3_QDAPIMGR_H

namespace qd3 {
namespace api {

class QdapiMgr {
public:
    // n: the number of check workers. No connection is made and no worker
    // runs yet.
    explicit QdapiMgr(int n) : nWorkers_(n < 1 ? 1 : n) {}
    QdapiMgr(const QdapiMgr&) = delete;
    QdapiMgr& operator=(const QdapiMgr&) = delete;

    // Drops every data-node connection (none are made yet).
    void EraseAllQdapi() {}

private:
    int nWorkers_;
};

}  // namespace api
}  // namespace qd3

#endif
