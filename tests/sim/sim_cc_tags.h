// Tag store of the simulated config centre: every tag of the installation
// with its whole property record (the common block and its family's
// extension) and the data node it lives on. It answers the operations on
// tags of every class (350-360) and the add, modify, read-one and page
// operations of the point, alarm, SPC, statistics and calculated families,
// reading and writing bodies with the schema's generated classes.
//
// A tag id is made of its data node's id in the top 7 bits and a local id
// below (node << 25 | local); the store hands out the next local id (never
// one given before) of the node named in an add, or the later one the node
// gives (see Hooks). Every change raises the
// tag version answered to "cmdtype=read_version;", so clients drop the names
// and types they cached.
#ifndef QDSIM_CC_TAGS_H
#define QDSIM_CC_TAGS_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "proto_qd3.pb.h"

namespace qdsim {

class SimConfigCentre;
struct Request;

// Command codes of the tag families (add; modify, read one and page follow
// it) and of the operations on tags of every class.
constexpr int32_t kCcCmdAmAddTags = 0;
constexpr int32_t kCcCmdCaAddTags = 50;
constexpr int32_t kCcCmdPtAddTags = 150;
constexpr int32_t kCcCmdSpcAddTags = 250;
constexpr int32_t kCcCmdStAddTags = 300;
constexpr int32_t kCcCmdTagDelete = 350;
constexpr int32_t kCcCmdTagCount = 351;
constexpr int32_t kCcCmdTagBasicByName = 352;
constexpr int32_t kCcCmdTagPage = 353;
constexpr int32_t kCcCmdTagCommonProps = 354;
constexpr int32_t kCcCmdTagAll = 355;
constexpr int32_t kCcCmdTagAllEx = 356;
constexpr int32_t kCcCmdTagRename = 357;
constexpr int32_t kCcCmdTagCountAccess = 358;
constexpr int32_t kCcCmdTagPageAccess = 359;
constexpr int32_t kCcCmdTagNameHistory = 360;

// Per-item results of the tag store.
constexpr int32_t kCcTagNotFound = 117110;  // no tag of that id or name (in the classes asked for)
constexpr int32_t kCcTagExists = 117111;    // a tag of that name exists already
constexpr int32_t kCcTagBadProp = 117112;   // an add without name or with a value type above 7, a full node, or an empty new name
constexpr int32_t kCcTagNoNode = 117113;    // the data node named in an add is not in the catalogue

// The node-local part of a tag id: what the data node knows the tag by.
constexpr uint32_t kCcLocalIdMask = (1u << 25) - 1;

// Tag classes as the common block carries them.
constexpr int32_t kCcClassPoint = 0;
constexpr int32_t kCcClassAlarm = 1;
constexpr int32_t kCcClassStats = 2;
constexpr int32_t kCcClassCalc = 3;
constexpr int32_t kCcClassSpc = 4;

// One tag: the common block, the extension of its family (only the one of
// its class is used) and the data node it lives on.
struct CcTag {
    uint32_t node = 0;
    proto::CommTagProp comm;
    proto::PtTagExtProp pt;
    proto::AmTagExtProp am;
    proto::StTagExtProp st;
    proto::CaTagExtProp ca;
    proto::SpcTagExtProp spc;
};

class SimCcTags : public std::enable_shared_from_this<SimCcTags> {
public:
    // What the data nodes must learn of a change, each call with the
    // catalogue entry of the tag's data node. added: a tag added, its id
    // holding the local id the store's count gives next; the hook creates it
    // on its data node, which may give a later local id (its own count is
    // ahead when tags were added on it directly), and returns the local id
    // the tag has there (0 when the node has none left: the add is
    // refused). It is called with the store's lock held, so no other add
    // comes between, and must not call the store. deleted: a tag deleted
    // (of a node still in the catalogue), called without the lock.
    struct Hooks {
        std::function<uint32_t(const CcTag&, const proto::DataNode& node)> added;
        std::function<void(uint32_t id, const proto::DataNode& node)> deleted;
    };

    // What the store needs of its config centre: the catalogue of data
    // nodes, the user the request's connection logged in as (who adds,
    // changes and renames), and a call after every change
    // (the centre raises its tag version).
    struct Centre {
        std::function<std::vector<proto::DataNode>()> nodes;
        std::function<std::string(const Request&)> user;
        std::function<void()> changed;
    };

    // Registers the store's commands on the config centre; the handlers keep
    // the store alive.
    static std::shared_ptr<SimCcTags> install(SimConfigCentre& centre, Centre view);
    // Registers the same store's commands on another centre (a backup).
    void attach(SimConfigCentre& centre);

    // Puts a tag straight into the store (class 0 is a point tag); its node
    // is id >> 25. Replaces a tag of the same id. An empty name becomes
    // "tag<ID>".
    void put(uint32_t id, int32_t type, const std::string& name = "", int32_t tagClass = kCcClassPoint);
    // A point tag named "tag<ID>" with its point extension (collector,
    // device, ...).
    void put(uint32_t id, int32_t type, const proto::PtTagExtProp& point);
    bool tag(uint32_t id, CcTag* out) const;
    bool tagNamed(const std::string& name, CcTag* out) const;
    std::vector<CcTag> tags() const;
    size_t size() const;
    void setHooks(Hooks hooks);
    // The catalogued node that family adds naming no node go to (empty:
    // such adds are refused, as without it).
    void setDefaultNode(const std::string& name);

    explicit SimCcTags(Centre view) : view_(std::move(view)) {}

private:
    void put(uint32_t id, int32_t type, const std::string& name, int32_t tagClass, const proto::PtTagExtProp& point);
    template <class F>
    void serveFamily(SimConfigCentre& centre);
    void serveCommon(SimConfigCentre& centre);
    // Tells the deleted hook and the centre what changed; called without
    // the lock.
    void report(const std::vector<uint32_t>& deleted);

    struct Rename {
        std::string oldName, newName, user;
        int32_t date = 0;
    };
    Centre view_;
    mutable std::mutex mu_;
    std::map<uint32_t, CcTag> tags_;
    std::vector<Rename> renames_;
    std::map<uint32_t, uint32_t> lastLocal_;  // node -> highest local id given
    std::string defaultNode_;                 // where adds naming no node go
    Hooks hooks_;
};

}  // namespace qdsim

#endif
