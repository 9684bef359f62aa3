// pstgen: writes PST files for test fixtures and benchmarks.
//   pstgen --describe FILE.json -o OUT.pst
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/pstgen/describe.h"
#include "tools/pstgen/pst_writer.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: pstgen --describe FILE.json -o OUT.pst\n");
    return 2;
}

// Writes next to the target and renames, so a failed run leaves neither a
// partial file nor a damaged older one.
int WriteOut(const Talvex::PstGen::Described& d, const std::string& out) {
    std::string tmp = out + ".partial";
    std::string error;
    if (!Talvex::PstGen::WritePst(d.store, tmp, d.options, error)) {
        std::fprintf(stderr, "pstgen: %s\n", error.c_str());
        return 1;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, out, ec);
    if (ec) {
        std::filesystem::remove(tmp);
        std::fprintf(stderr, "pstgen: cannot write %s: %s\n", out.c_str(), ec.message().c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGXFSZ, SIG_IGN);  // a file-size limit is a write error, handled like any other
    std::string describe, out;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--describe" && i + 1 < argc) describe = argv[++i];
        else if (a == "-o" && i + 1 < argc) out = argv[++i];
        else return Usage();
    }
    if (describe.empty() || out.empty()) return Usage();
    std::ifstream in(describe, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "pstgen: cannot read %s\n", describe.c_str());
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    try {
        auto base = std::filesystem::path(describe).parent_path().string();
        return WriteOut(Talvex::PstGen::Describe(text.str(), base.empty() ? "." : base), out);
    } catch (const Talvex::PstGen::DescribeError& e) {
        std::fprintf(stderr, "pstgen: %s: %s\n", describe.c_str(), e.what());
        return 1;
    }
}
