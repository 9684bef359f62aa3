// pstgen: writes PST files for test fixtures and benchmarks.
//   pstgen --describe FILE.json -o OUT.pst
//   pstgen --generate --messages N --seed S --size-profile mail|mixed|contacts -o OUT.pst
// Exit status: 0 written, 1 the description or the output failed, 2 bad arguments.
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

#include "talvex_version.h"
#include "tools/pstgen/describe.h"
#include "tools/pstgen/generate.h"
#include "tools/pstgen/pst_writer.h"

namespace {

constexpr int kExitWritten = 0, kExitFailed = 1, kExitUsage = 2;

constexpr const char* kHelp =
    "Usage: pstgen --describe FILE.json [OPTION]... -o OUT.pst\n"
    "       pstgen --generate --messages N --seed S [OPTION]... -o OUT.pst\n"
    "Writes a PST file: from a JSON description of its folders and items\n"
    "(tools/pstgen/DESCRIPTION.md), or filled with generated mail for benchmarks.\n"
    "The file is written next to OUT.pst and renamed, so a failed run leaves no\n"
    "partial file and keeps an older OUT.pst as it was.\n"
    "\n"
    "  --describe FILE.json   write the store FILE.json describes; files it names\n"
    "                         are read relative to the directory of FILE.json\n"
    "  --generate             write generated mail instead\n"
    "  --messages N           with --generate: number of items (at most 10000000;\n"
    "                         1000 when not given)\n"
    "  --seed S               with --generate: the seed (1 when not given); the same\n"
    "                         seed writes the same file\n"
    "  --size-profile P       with --generate: mail (text mails of a few KB, one in\n"
    "                         ten with an attachment; the default), mixed (also\n"
    "                         HTML mail, contacts, tasks, rare attachments up to 25 MB)\n"
    "                         or contacts (only contacts with every field of a card,\n"
    "                         some with a picture, and distribution lists)\n"
    "  --encryption E         none, compressible or high (default: what the\n"
    "                         description says, else compressible)\n"
    "  --format F             unicode (the default), ansi (the old 32-bit format) or\n"
    "                         ost4k (an OST with 4 KiB pages)\n"
    "  -o OUT.pst             the file to write (required)\n"
    "  --help                 show this help and exit\n"
    "  --version              show the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0  the file was written\n"
    "  1  the description is wrong or the file could not be written\n"
    "  2  bad arguments\n";

int Usage(const std::string& problem) {
    std::fprintf(stderr, "pstgen: %s\nTry 'pstgen --help' for more information.\n", problem.c_str());
    return kExitUsage;
}

bool ParseNumber(const char* text, uint64_t max, uint64_t& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && text[0] != '-' && value <= max;
}

// Writes next to the target and renames, so a failed run leaves neither a
// partial file nor a damaged older one.
int WriteOut(const Talvex::PstGen::Described& d, const std::string& out) {
    std::string tmp = out + ".partial";
    std::string error;
    if (!Talvex::PstGen::WritePst(d.store, tmp, d.options, error)) {
        std::fprintf(stderr, "pstgen: %s\n", error.c_str());
        return kExitFailed;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, out, ec);
    if (ec) {
        std::filesystem::remove(tmp);
        std::fprintf(stderr, "pstgen: cannot write %s: %s\n", out.c_str(), ec.message().c_str());
        return kExitFailed;
    }
    return kExitWritten;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t value = 0;
    std::signal(SIGXFSZ, SIG_IGN);  // a file-size limit is a write error, handled like any other
    std::string describe, out, encryption, format;
    bool generate = false;
    Talvex::PstGen::GenerateOptions gen;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            return kExitWritten;
        }
        if (a == "--version") {
            std::printf("pstgen %s\n", TALVEX_VERSION);
            return kExitWritten;
        }
        if (a == "--generate") {
            generate = true;
            continue;
        }
        const bool takesValue = a == "--describe" || a == "-o" || a == "--messages" || a == "--seed" ||
                                a == "--size-profile" || a == "--encryption" || a == "--format";
        if (!takesValue) return Usage("unknown option " + a);
        if (i + 1 >= argc) return Usage(a + " needs a value");
        const std::string v = argv[++i];
        if (a == "--describe") describe = v;
        else if (a == "-o") out = v;
        else if (a == "--messages") {
            if (!ParseNumber(v.c_str(), 10000000, value)) return Usage("--messages: a number up to 10000000");
            gen.messages = static_cast<uint32_t>(value);
        } else if (a == "--seed") {
            if (!ParseNumber(v.c_str(), UINT64_MAX, value)) return Usage("--seed: a non-negative number");
            gen.seed = value;
        } else if (a == "--size-profile") {
            if (v == "mail") gen.profile = Talvex::PstGen::SizeProfile::Mail;
            else if (v == "mixed") gen.profile = Talvex::PstGen::SizeProfile::Mixed;
            else if (v == "contacts") gen.profile = Talvex::PstGen::SizeProfile::Contacts;
            else return Usage("--size-profile: mail, mixed or contacts");
        } else if (a == "--encryption") encryption = v;
        else format = v;
    }
    if (out.empty()) return Usage("-o OUT.pst is required");
    if (generate == !describe.empty()) return Usage("give either --describe FILE.json or --generate");
    std::optional<Talvex::PstGen::Crypt> crypt;
    if (encryption == "none") crypt = Talvex::PstGen::Crypt::None;
    else if (encryption == "compressible") crypt = Talvex::PstGen::Crypt::Permute;
    else if (encryption == "high") crypt = Talvex::PstGen::Crypt::Cyclic;
    else if (!encryption.empty()) return Usage("--encryption: none, compressible or high");
    if (!format.empty() && format != "ansi" && format != "unicode" && format != "ost4k")
        return Usage("--format: unicode, ansi or ost4k");
    if (generate) {
        Talvex::PstGen::Described d{Talvex::PstGen::Generate(gen), {}};
        if (crypt) d.options.crypt = *crypt;
        d.options.ansi = format == "ansi";
        d.options.fourK = format == "ost4k";
        return WriteOut(d, out);
    }
    std::ifstream in(describe, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "pstgen: cannot read %s\n", describe.c_str());
        return kExitFailed;
    }
    std::ostringstream text;
    text << in.rdbuf();
    try {
        auto base = std::filesystem::path(describe).parent_path().string();
        auto d = Talvex::PstGen::Describe(text.str(), base.empty() ? "." : base);
        if (crypt) d.options.crypt = *crypt;
        if (!format.empty()) {
            d.options.ansi = format == "ansi";
            d.options.fourK = format == "ost4k";
        }
        return WriteOut(d, out);
    } catch (const Talvex::PstGen::DescribeError& e) {
        std::fprintf(stderr, "pstgen: %s: %s\n", describe.c_str(), e.what());
        return kExitFailed;
    }
}
