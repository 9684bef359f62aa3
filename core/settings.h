// The program's persistent settings in the per-user settings store: tuning
// values an administrator sets by hand (read only), and the connection values
// the wizard remembers between runs. A missing or unreadable value gives its
// default; a settings file that cannot be used is reported once in the log.
#pragma once

#include <cstdint>
#include <string>

#include "core/import_params.h"

namespace Talvex {

inline constexpr const char* kTalvexKey = "HKEY_CURRENT_USER\\Software\\Talvex";
inline constexpr const char* kPstMigrationKey = "HKEY_CURRENT_USER\\Software\\Talvex\\PSTMigration";
inline constexpr const char* kExchMigrationKey = "HKEY_CURRENT_USER\\Software\\Talvex\\ExchMigration";

// Tuning values under Software\Talvex (and ExchMigration).
int ReadErrorThreshold();               // "ErrorThreshold", 3; 0 = no limit
int ReadUseRtf();                       // "usertf", 1
uint32_t ReadMaxMessageSize();          // "MaxAttachSizeMB": v < 4096 -> v MiB, else kNoMessageSizeLimit; 10 MiB
uint32_t ReadNoBatch();                 // "nobatch", 0
uint32_t ReadConnectTimeoutMs();        // "WConnectTimeout" minutes -> ms; 900000
uint32_t ReadReadTimeoutMs();           // "ReadTimeoutSeconds" -> ms, at least 1 s; 120000
uint32_t ReadApptExceptionThreshold();  // ExchMigration "ApptExceptionThreshold", 64

// Start-up: errorThreshold, useRtf and maxMessageSize of `params`.
void ReadTuningSettings(ImportParams& params);

// Remembered wizard values under Software\Talvex\PSTMigration. Each reader is
// what one page does when it opens: the key is created when missing, and a
// value it owns that is missing is written with its default (not while the
// settings file is corrupt or unreadable: then the defaults only apply).
inline constexpr size_t kHostNameMaxChars = 130;

struct DestinationSettings {
    std::string hostName;  // at most kHostNameMaxChars characters
    int port = kDefaultServerPort;
    bool secureCon = false;
};
struct AdminConnectionSettings {
    int adminPort = kDefaultAdminPort;
    bool adminSecureCon = false;
};
DestinationSettings ReadDestinationSettings();          // "HostName", "Port", "SecureCon"
AdminConnectionSettings ReadAdminConnectionSettings();  // "AdminPort", "AdminSecureCon"
bool ReadMessageLoggingSetting();                       // "MessageLogging"

// The completion page: remembers the connection values of `params`. Logs and
// returns false when the store cannot be written.
bool SaveWizardSettings(const ImportParams& params);

// Pre-seeds the remembered values from config.xml beside the executable
// (Config/Registry/{HostName,Port,SecureCon,AdminPort,AdminSecureCon,
// MessageLogging}). Returns false when there is no such loadable file.
bool ApplyRegistryConfigFile();
bool ApplyRegistryConfigFile(const std::string& configXmlPath);

// The directory of the running executable, without a trailing "/".
std::string ExecutableDirectory();

// The integer a text starts with, as C's atoi reads it (blanks, sign,
// digits; nothing numeric gives 0), kept within 32 bits.
int32_t LeadingInteger(const std::string& text);

}  // namespace Talvex
