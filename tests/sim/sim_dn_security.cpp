/*
 * Binds the security command numbers to the DnSecurity members that answer them on a simulated
 * server. The handlers share ownership of the store, so a shared_ptr must already own it when
 * install() runs.
 */
#include "sim/sim_dn_security.h"

namespace qdsim {

void DnSecurity::install(SimServer& server)
{
    using S = DnSecurity;
    // Adding and removing a member, granting and revoking, and attaching and detaching tags each
    // share one method per pair, which tells the two apart by r.command.
    installHandlers(server, shared_from_this(),
                    {
                        {kDnCmdLogin, &S::login},
                        {kDnCmdScAddUser, &S::addUserCmd},
                        {kDnCmdScDeleteUser, &S::deleteUser},
                        {kDnCmdScAddTrust, &S::addTrust},
                        {kDnCmdScDeleteTrust, &S::deleteTrust},
                        {kDnCmdScResetPassword, &S::resetPassword},
                        {kDnCmdScAddMember, &S::member},
                        {kDnCmdScDeleteMember, &S::member},
                        {kDnCmdScQueryUserName, &S::queryUserName},
                        {kDnCmdScAddResourceGroup, &S::addResourceGroup},
                        {kDnCmdScDeleteResourceGroup, &S::deleteResourceGroup},
                        {kDnCmdScModifyResourceGroup, &S::modifyResourceGroup},
                        {kDnCmdScGrantResourceGroup, &S::grant},
                        {kDnCmdScRevokeResourceGroup, &S::grant},
                        {kDnCmdScAttachTags, &S::tagsCmd},
                        {kDnCmdScDetachTags, &S::tagsCmd},
                    });
}

}  // namespace qdsim
