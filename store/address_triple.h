// An address as a message, recipient or contact carries it, and the
// translation that turns one into the SMTP address the server takes.
#pragma once

#include <functional>
#include <string>

#include "platform/mapi/hresult.h"

namespace Talvex::MAPI {

struct AddressTriple {
    std::string addressType;  // "SMTP", "EX", ... (any letter case)
    std::string address;      // empty when absent
    std::string entryId;      // raw bytes; not needed for the translation
};

// S_OK with `smtpOut` set, or E_FAIL with `smtpOut` empty.
using AddressTranslator = std::function<Platform::Mapi::HRESULT(const AddressTriple& triple, std::string& smtpOut)>;

// The translation without a directory: an SMTP address (any letter case of
// the type) as it stands; any other type fails.
Platform::Mapi::HRESULT TranslateSmtpOnly(const AddressTriple& triple, std::string& smtpOut);

}  // namespace Talvex::MAPI
