// A check of the configuration file against what the program reads from it,
// so that no typo goes by in silence. Without it, a misspelt element or
// attribute is simply never read: an option falls back to its default, and
// an Import element that lacks a required attribute is not selected at all,
// so a whole user's import is dropped while the run exits 0.
//
// Each finding names the file, the line and the column of what it is about:
//   - warnings for what is ignored or read differently than it looks: an
//     unknown element, attribute or option (with the known name it most
//     likely meant), a flag written as "true" (which reads as 0), a second
//     element of a name that is already taken;
//   - errors for what stops an Import element: a missing required attribute,
//     an incomplete administrator set, a reference to an Account, Server,
//     Options or Data element that does not exist or lacks what it must
//     hold, a start date that is no date or lies in the future.
// The check only reports; what is imported is decided by the reader.
#pragma once

#include <string>
#include <vector>

#include "platform/xml/document.h"

namespace Talvex::App {

struct ConfigDiagnostic {
    bool error = false;  // false: a warning
    int line = 0;        // 1-based; 0 when unknown
    int column = 0;      // 1-based, in characters; 0 when unknown
    std::string message;
};

// Checks a parsed configuration; `text` is the file it was parsed from, for
// the columns. A document whose root is not QVRImport yields nothing (the
// reader refuses it with its own message).
std::vector<ConfigDiagnostic> CheckConfiguration(const Xml::Document& document, const std::string& text);

// "import.xml:12:5: warning: ..." as compilers write it.
std::string DiagnosticText(const std::string& path, const ConfigDiagnostic& diagnostic);

}  // namespace Talvex::App
