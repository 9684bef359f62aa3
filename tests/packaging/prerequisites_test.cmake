# Run with cmake -DMODULES=<source>/cmake -P: the configure-time check, given
# a program that is not there, must stop and name its Debian package.
cmake_minimum_required(VERSION 3.25)
find_package(PkgConfig REQUIRED)
list(APPEND CMAKE_MODULE_PATH ${MODULES})
include(TalvexPrerequisites)
list(APPEND _talvex_programs "no-such-tool-xyz|talvex-fake-package|")
talvex_check_prerequisites()
message("the check let a missing program pass")
