// pstdump: the support tool a user runs when an import looks wrong.
#include <iostream>

#include "tools/pstdump/dump.h"
#include "tools/pstdump/export.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return Talvex::PstDump::Run(args, std::cout, std::cerr, Talvex::PstDump::ExportItem);
}
