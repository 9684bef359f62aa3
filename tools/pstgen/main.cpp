// pstgen: writes PST files for test fixtures and benchmarks.
//   pstgen --describe FILE.json -o OUT.pst
//   pstgen --generate --messages N --seed S --size-profile mail|mixed|contacts -o OUT.pst
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "tools/pstgen/describe.h"
#include "tools/pstgen/generate.h"
#include "tools/pstgen/pst_writer.h"

namespace {

// Parses the command line, builds a store from a JSON description or from generated messages, and
// writes it as a PST file. Numbers are checked by ParseNumber, and the profile, encryption and
// format are checked against fixed word lists. An unknown or incomplete option prints the usage
// text and exits with status 2. Encryption and format given on the command line override what a
// description sets, and with --generate an absent format means Unicode. WriteOut writes
// OUT.partial and renames it over the target, printing a message and returning 1 on either
// failure.
int Usage() {
    std::fprintf(
        stderr,
        "usage: pstgen --describe FILE.json [--encryption none|compressible|high] [--format unicode|ansi|ost4k]\n"
        "              -o OUT.pst\n"
        "       pstgen --generate --messages N --seed S --size-profile mail|mixed|contacts\n"
        "              [--encryption none|compressible|high] [--format unicode|ansi|ost4k] -o OUT.pst\n");
    return 2;
}

bool ParseNumber(const char* text, uint64_t max, uint64_t& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 10);
    // Accepts only a whole decimal string. strtoull wraps a leading minus instead of failing, so a
    // leading '-' is refused explicitly, ERANGE rejects overflow, and e.g. "12x" or "" fail the
    // end check.
    return errno == 0 && end != text && *end == '\0' && text[0] != '-' && value <= max;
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
    // The rename replaces an existing OUT only after the whole file has been written.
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
    uint64_t value = 0;
    std::signal(SIGXFSZ, SIG_IGN);  // a file-size limit is a write error, handled like any other
    std::string describe, out, encryption, format;
    bool generate = false;
    Talvex::PstGen::GenerateOptions gen;
    // An option whose value is missing, or a --messages or --seed value that ParseNumber refuses,
    // falls through to the final else and ends with the usage text.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool hasValue = i + 1 < argc;
        if (a == "--describe" && hasValue) describe = argv[++i];
        else if (a == "-o" && hasValue) out = argv[++i];
        else if (a == "--generate") generate = true;
        else if (a == "--messages" && hasValue && ParseNumber(argv[++i], 10000000, value))
            gen.messages = static_cast<uint32_t>(value);
        else if (a == "--seed" && hasValue && ParseNumber(argv[++i], UINT64_MAX, value)) gen.seed = value;
        else if (a == "--size-profile" && hasValue) {
            std::string p = argv[++i];
            if (p == "mail") gen.profile = Talvex::PstGen::SizeProfile::Mail;
            else if (p == "mixed") gen.profile = Talvex::PstGen::SizeProfile::Mixed;
            else if (p == "contacts") gen.profile = Talvex::PstGen::SizeProfile::Contacts;
            else return Usage();
        } else if (a == "--encryption" && hasValue) encryption = argv[++i];
        else if (a == "--format" && hasValue) format = argv[++i];
        else return Usage();
    }
    // Exactly one of --generate and --describe must be given, since giving both or neither makes
    // the comparison true.
    if (out.empty() || generate == !describe.empty()) return Usage();
    std::optional<Talvex::PstGen::Crypt> crypt;
    // compressible selects Permute and high selects Cyclic, while an empty string leaves the
    // description's own setting.
    if (encryption == "none") crypt = Talvex::PstGen::Crypt::None;
    else if (encryption == "compressible") crypt = Talvex::PstGen::Crypt::Permute;
    else if (encryption == "high") crypt = Talvex::PstGen::Crypt::Cyclic;
    else if (!encryption.empty()) return Usage();
    if (!format.empty() && format != "ansi" && format != "unicode" && format != "ost4k") return Usage();
    if (generate) {
        Talvex::PstGen::Described d{Talvex::PstGen::Generate(gen), {}};
        if (crypt) d.options.crypt = *crypt;
        // Without --format both flags are false, so generated output is Unicode.
        d.options.ansi = format == "ansi";
        d.options.fourK = format == "ost4k";
        return WriteOut(d, out);
    }
    std::ifstream in(describe, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "pstgen: cannot read %s\n", describe.c_str());
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    try {
        // Describe gets the description file's directory as its base, or "." when the path names
        // no directory.
        auto base = std::filesystem::path(describe).parent_path().string();
        auto d = Talvex::PstGen::Describe(text.str(), base.empty() ? "." : base);
        if (crypt) d.options.crypt = *crypt;
        // Without --format, the description's own ansi and fourK options stand.
        if (!format.empty()) {
            d.options.ansi = format == "ansi";
            d.options.fourK = format == "ost4k";
        }
        return WriteOut(d, out);
    } catch (const Talvex::PstGen::DescribeError& e) {
        std::fprintf(stderr, "pstgen: %s: %s\n", describe.c_str(), e.what());
        return 1;
    }
}
