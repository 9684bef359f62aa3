// Running a program to its end with its standard output and standard error
// kept apart, for tests of command-line conventions (what goes where, which
// exit status).
#pragma once

#include <string>
#include <vector>

namespace Talvex::TestSupport {

struct ProgramResult {
    int exitStatus = -1;  // -1 when ended by a signal
    int signal = 0;
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs argv[0] (a path) with the arguments that follow, standard input from
// /dev/null, in the test's own environment plus `extraEnvironment`
// ("NAME=value" entries, replacing those of the same name).
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment = {});

}  // namespace Talvex::TestSupport
