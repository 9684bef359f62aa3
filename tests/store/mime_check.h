// Writing converted messages with what the store holds for them, and
// checking the documents with Python's email package (check_mime.py).
#pragma once

#include <string>

#include "store/mapi_message.h"
#include "store/store.h"

namespace Talvex::MAPI::Testing {

// What the store holds for a mail, as JSON for check_mime.py: subject,
// represented sender, recipients, plain body, HTML bytes, attachments
// (embedded messages recursively).
std::string ExpectationJson(MapiMessage& message);

// Converts the message and writes <dir>/<name>.eml and <dir>/<name>.json.
void WriteConverted(const std::string& dir, const std::string& name, MapiMessage& message, Session& session);

// Runs check_mime.py over a directory; the exit status and its output.
// `mode` "text" leaves file attachments out of the comparison.
int RunMimeCheck(const std::string& dir, std::string& output, const std::string& mode = "all");

}  // namespace Talvex::MAPI::Testing
