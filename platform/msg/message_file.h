// Saving a message of the MAPI-shaped store as an Outlook .msg file: its
// properties, recipients, attachments, embedded messages (recursively) and
// named properties, in a compound file with the class identifier
// {00020D0B-0000-0000-C000-000000000046}.
#pragma once

#include <string>

#include "platform/mapi/interfaces.h"

namespace Talvex::Platform::Msg {

// Writes `message` to `path`. Attachment data streams from the store into the
// file, so memory does not grow with attachment size.
//
// Returns S_OK, or the failing HRESULT (the store's own code when reading the
// message failed, MAPI_E_CALL_FAILED when the file could not be written) with
// `error`, when given, saying what failed. A write that fails leaves no file
// at `path` (a file already there stays as it was).
//
// Text is stored as Unicode (PT_UNICODE) whatever type the store has, and
// PR_STORE_SUPPORT_MASK carries STORE_UNICODE_OK. Named properties get ids
// from the file's own mapping; one the store cannot name is left out.
Mapi::HRESULT SaveMessageFile(Mapi::Message& message, const std::string& path, std::string* error = nullptr);

}  // namespace Talvex::Platform::Msg
