// The security store of the simulated config centre: users (password and
// description), groups and memberships, authorisation items and their
// grants, resource groups with their grants and tag links, trusts, access
// rules and the three management-security items. It answers the security
// commands from that store, reading each request with the schema's
// generated message named for the command, and keeps what it decoded so a
// test can look at the fields of each request.
#ifndef QDSIM_CC_SECURITY_H
#define QDSIM_CC_SECURITY_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qdsim {

class SimConfigCentre;

// Security commands of the config centre.
constexpr int32_t kCcCmdAddUser = 203;
constexpr int32_t kCcCmdDeleteUser = 204;
constexpr int32_t kCcCmdAddGroup = 205;
constexpr int32_t kCcCmdDeleteGroup = 206;
constexpr int32_t kCcCmdAddUserToGroup = 207;
constexpr int32_t kCcCmdDeleteUserFromGroup = 208;
constexpr int32_t kCcCmdModifyUserDesc = 209;
constexpr int32_t kCcCmdModifyGroupDesc = 210;
constexpr int32_t kCcCmdAllUsers = 211;
constexpr int32_t kCcCmdMembersOfGroup = 212;
constexpr int32_t kCcCmdAllGroups = 213;
constexpr int32_t kCcCmdGroupsOfUser = 214;
constexpr int32_t kCcCmdQueryManageSecurity = 215;
constexpr int32_t kCcCmdModifyManageSecurity = 216;
constexpr int32_t kCcCmdAllTrusts = 217;
constexpr int32_t kCcCmdAddTrust = 218;
constexpr int32_t kCcCmdDeleteTrust = 219;
constexpr int32_t kCcCmdAddAuthItem = 221;
constexpr int32_t kCcCmdDeleteAuthItem = 222;
constexpr int32_t kCcCmdModifyAuthItem = 223;
constexpr int32_t kCcCmdAddAuthItemToGroup = 224;
constexpr int32_t kCcCmdDeleteAuthItemFromGroup = 225;
constexpr int32_t kCcCmdAllAuthItems = 226;
constexpr int32_t kCcCmdAuthItemsOfGroup = 227;
constexpr int32_t kCcCmdGroupsOfAuthItem = 228;
constexpr int32_t kCcCmdAddResourceGroup = 230;
constexpr int32_t kCcCmdDeleteResourceGroup = 231;
constexpr int32_t kCcCmdModifyResourceGroup = 232;
constexpr int32_t kCcCmdAllResourceGroups = 233;
constexpr int32_t kCcCmdAddResourceGroupToGroup = 234;
constexpr int32_t kCcCmdDeleteResourceGroupFromGroup = 235;
constexpr int32_t kCcCmdResourceGroupsOfGroup = 236;
constexpr int32_t kCcCmdGroupsOfResourceGroup = 237;
constexpr int32_t kCcCmdAddResourceGroupsToTags = 238;
constexpr int32_t kCcCmdUpdateResourceGroupsToTags = 239;
constexpr int32_t kCcCmdDeleteResourceGroupsFromTags = 240;
constexpr int32_t kCcCmdResourceGroupsOfTag = 241;
constexpr int32_t kCcCmdTagsOfResourceGroup = 242;
constexpr int32_t kCcCmdTagsOfUser = 243;
constexpr int32_t kCcCmdAllAcRules = 244;
constexpr int32_t kCcCmdAddAcRule = 245;
constexpr int32_t kCcCmdDeleteAcRule = 246;

constexpr int32_t kCcSecExists = 119997;    // a security object or link that is already there
constexpr int32_t kCcSecNotFound = 119996;  // no such security object or link

// One decoded request: its command and its fields in message order, each
// as text (numbers in decimal, flags 0 or 1; a list, its members in order).
struct SecDecoded {
    int32_t command = 0;
    std::vector<std::string> fields;
};

class SimCcSecurity {
public:
    struct User {
        std::string name, password, desc;
    };
    struct Group {
        std::string name, desc;
    };
    struct AuthItem {
        std::string name, desc;
        int32_t auth = 0;
    };
    struct ResourceGroup {
        std::string name, desc;
        int32_t accessType = 0, parentId = 0, level = 0;
    };
    struct Range {  // a trust, or an access rule with its allow flag
        std::string name, start, end, user;
        bool allow = false;
    };
    struct SecItem {
        std::string own, operate;
        int32_t security = 0;
    };

    // Installs the handlers of the security commands on cc, answering
    // from store.
    static void install(SimConfigCentre& cc, const std::shared_ptr<SimCcSecurity>& store);

    // ---- store (also what the login commands read)
    void addUser(const std::string& name, const std::string& password, const std::string& desc = "");
    // 0, or the login codes of an unknown user or a wrong password.
    int32_t checkPassword(const std::string& name, const std::string& password) const;
    // Sets a password; the old one must match when given.
    int32_t setPassword(const std::string& name, const std::string& password, const std::string* old);
    bool hasUser(const std::string& name) const;
    std::string passwordOf(const std::string& name) const;
    void addGroup(const std::string& name, const std::string& desc = "");
    void addResourceGroup(const ResourceGroup& g);
    void linkTag(const std::string& resourceGroup, uint32_t tagId);
    void setManageSecurity(int32_t type, const SecItem& item);

    std::vector<User> users() const;
    std::vector<Group> groups() const;
    std::vector<AuthItem> authItems() const;
    std::vector<ResourceGroup> resourceGroups() const;
    std::vector<Range> trusts() const;
    std::vector<Range> acRules() const;
    // Pairs (user, group), (item, group), (resource group, group).
    std::vector<std::pair<std::string, std::string>> members() const;
    std::vector<std::pair<std::string, std::string>> authGrants() const;
    std::vector<std::pair<std::string, std::string>> resourceGrants() const;
    std::vector<std::pair<std::string, uint32_t>> tagLinks() const;
    SecItem manageSecurity(int32_t type) const;

    // ---- what was decoded, oldest first
    std::vector<SecDecoded> decoded() const;
    void clearDecoded();
    // Keeps only the newest n decoded requests (0: all, the default); for
    // long runs.
    void setDecodedLimit(size_t n);

    // ---- answers. The next request of the command is decoded and logged
    // as usual, then answered with code instead of from the store; numbers,
    // when given, replace the list of a batch or tag-list reply.
    void answerNext(int32_t command, int32_t code);
    void answerNext(int32_t command, int32_t code, const std::vector<int64_t>& numbers);

private:
    struct Scripted {
        int32_t code = 0;
        bool hasNumbers = false;
        std::vector<int64_t> numbers;
    };
    // The scripted answer of the command, if any, taken under mu_.
    bool takeScripted(int32_t command, Scripted& s);
    void record(int32_t command, std::vector<std::string> fields);

    friend struct SecHandlers;

    mutable std::mutex mu_;
    std::vector<User> users_;
    std::vector<Group> groups_;
    std::vector<std::pair<std::string, std::string>> members_;
    std::vector<AuthItem> authItems_;
    std::vector<std::pair<std::string, std::string>> authGrants_;
    std::vector<ResourceGroup> resourceGroups_;
    std::vector<std::pair<std::string, std::string>> resourceGrants_;
    std::vector<std::pair<std::string, uint32_t>> tagLinks_;
    std::vector<Range> trusts_;
    std::vector<Range> acRules_;
    std::map<int32_t, SecItem> manage_;
    std::vector<SecDecoded> decoded_;
    size_t decodedLimit_ = 0;
    std::map<int32_t, std::vector<Scripted>> scripted_;
};

}  // namespace qdsim

#endif
