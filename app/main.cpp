// qvr-import [-NoPause|/NoPause] CONFIG.xml: imports every PST listed in the
// configuration file into the accounts it names.
#include <string>
#include <vector>

#include "app/cmdline_driver.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return Talvex::App::RunCommandLineProgram(arguments);
}
