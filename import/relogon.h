// Server calls of the import engine that meet an expired authentication log
// on again with the stored credentials and repeat once; a second expiry
// propagates.
#pragma once

#include "core/exceptions.h"
#include "core/log.h"
#include "rpc/mailbox.h"

namespace Talvex {

template <class Call>
auto WithRelogon(Rpc::Mailbox& mailbox, Call&& call) -> decltype(call()) {
    try {
        return call();
    } catch (const TalvexServiceException::AuthExpired&) {
        LogMessage("**INFO**AuthToken Expired: logging on again");
        mailbox.Relogon();
        return call();
    }
}

}  // namespace Talvex
