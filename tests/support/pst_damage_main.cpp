// pst-damage: writes a damaged copy of a PST for benchmarks and for replaying
// a copy a test names ("bit-flips x200 seed 7").
//
//   pst-damage IN OUT KIND [--count N] [--seed S] [--run-length N] [--first-offset N]
//
// KIND: inverted-runs, bit-flips, zeroed-pages, truncation. Prints what it
// changed as "offset length" lines, so a run can be compared with another.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/pst_damage.h"

namespace {

using namespace Talvex::TestSupport;

int Usage() {
    std::cerr << "usage: pst-damage IN OUT KIND [--count N] [--seed S] [--run-length N] [--first-offset N]\n"
                 "KIND: inverted-runs, bit-flips, zeroed-pages, truncation\n";
    return 2;
}

bool ParseNumber(const std::string& text, uint64_t& out) {
    try {
        size_t used = 0;
        out = std::stoull(text, &used, 0);
        return used == text.size();
    } catch (const std::exception&) {
        return false;
    }
}

bool ParseOptions(const std::vector<std::string>& args, DamageSpec& spec) {
    for (size_t i = 3; i < args.size(); i += 2) {
        uint64_t value = 0;
        if (i + 1 >= args.size() || !ParseNumber(args[i + 1], value)) return false;
        if (args[i] == "--count") spec.count = unsigned(value);
        else if (args[i] == "--seed") spec.seed = value;
        else if (args[i] == "--run-length") spec.runLength = size_t(value);
        else if (args[i] == "--first-offset") spec.firstOffset = size_t(value);
        else return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 3) return Usage();
    DamageSpec spec;
    auto kind = ParseDamageKind(args[2]);
    if (!kind || !ParseOptions(args, spec)) return Usage();
    spec.kind = *kind;
    std::ifstream in(args[0], std::ios::binary);
    if (!in) {
        std::cerr << "pst-damage: cannot read " << args[0] << "\n";
        return 1;
    }
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    DamageReport report = Damage(file, spec);
    std::ofstream out(args[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    if (!out.flush()) {
        std::cerr << "pst-damage: cannot write " << args[1] << "\n";
        return 1;
    }
    std::cout << DescribeDamage(spec) << ": " << report.ranges.size() << " changes, size " << report.newSize << "\n";
    for (const auto& [offset, length] : report.ranges) std::cout << offset << " " << length << "\n";
    return 0;
}
