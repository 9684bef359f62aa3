// pstgen: writes PST files for test fixtures and benchmarks.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/pstgen/pst_writer.h"

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "usage: pstgen --describe FILE.json -o OUT.pst\n");
    return 2;
}
