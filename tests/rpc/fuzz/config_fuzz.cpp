// libFuzzer target: any bytes as the configuration file of command-line
// mode, read as qvr-import reads it (every Import element loaded, its PST
// list taken) and checked for the diagnostics shown before a run.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "app/config_check.h"
#include "app/config_xml.h"

using namespace Talvex::App;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/talvex-config-fuzz-" + std::to_string(getpid()) + ".xml";
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
    ConfigXMLParser parser(path, "/nonexistent");
    if (parser.Loaded()) CheckConfiguration(parser.Document(), parser.Text());
    std::string error;
    if (parser.Init(error)) {
        for (size_t i = 0; i < parser.ImportCount() && i < 16; ++i) {
            if (!parser.LoadImportNode(i, error)) continue;
            parser.GetPstList();
            parser.IgnoreCoreDump();
        }
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    ParsePort(text.substr(0, 16));
    ParseStartDate(text.substr(0, 16));
    return 0;
}
