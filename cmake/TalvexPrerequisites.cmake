# Checks, before any layer is configured, that the external programs,
# libraries and modules the build and the tests use are present, and names
# the Debian package of each one that is missing: a clone on a fresh machine
# learns in one message what `make deps` (or apt-get) must install, instead of
# meeting a bare "not found" deep in some layer or a failing test later.
#
# Every package named here is also in debian-packages.txt.

# program | Debian package | where else to look
set(_talvex_programs
  "clang-format|clang-format|"
  "scdoc|scdoc|"
  "readpst|pst-utils|"
  "pffexport|pff-tools|"
  "msgconvert|libemail-outlook-message-perl|"
  "slapd|slapd|/usr/sbin"
  "ldapadd|ldap-utils|"
  "dnsmasq|dnsmasq-base|/usr/sbin"
  "openssl|openssl|"
  "man|man-db|"
  "dpkg-shlibdeps|dpkg-dev|"
  "desktop-file-validate|desktop-file-utils|"
)
# pkg-config module | Debian package
set(_talvex_pkg_modules
  "libxml-2.0|libxml2-dev"
  "libcurl|libcurl4-openssl-dev"
  "ldap|libldap2-dev"
  "gumbo|libgumbo-dev"
  "cpp-httplib|libcpp-httplib-dev"
  "zlib|zlib1g-dev"
  "openssl|libssl-dev"
  "gtest|libgtest-dev"
  "gmock|libgmock-dev"
  "nlohmann_json|nlohmann-json3-dev"
)

function(talvex_check_prerequisites)
  set(missing "")
  set(packages "")
  foreach(entry IN LISTS _talvex_programs)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 program)
    list(GET fields 1 package)
    list(GET fields 2 extra)
    string(MAKE_C_IDENTIFIER "TALVEX_TOOL_${program}" var)
    find_program(${var} ${program} PATHS ${extra})
    if(NOT ${var})
      list(APPEND missing "  ${program} (Debian package ${package})")
      list(APPEND packages ${package})
    endif()
  endforeach()
  foreach(entry IN LISTS _talvex_pkg_modules)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 module)
    list(GET fields 1 package)
    string(MAKE_C_IDENTIFIER "TALVEX_PC_${module}" var)
    pkg_check_modules(${var} QUIET ${module})
    if(NOT ${var}_FOUND)
      list(APPEND missing "  library ${module} (Debian package ${package})")
      list(APPEND packages ${package})
    endif()
  endforeach()
  # Modules that a tool only recommends, so apt without recommends leaves them out.
  execute_process(COMMAND /usr/bin/python3 -c "import olefile" RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
  if(NOT result EQUAL 0)
    list(APPEND missing "  Python module olefile for /usr/bin/python3 (Debian package python3-olefile)")
    list(APPEND packages python3-olefile)
  endif()
  execute_process(COMMAND perl -MEmail::Address -e 1 RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
  if(NOT result EQUAL 0)
    list(APPEND missing "  Perl module Email::Address (Debian package libemail-address-perl)")
    list(APPEND packages libemail-address-perl)
  endif()
  if(missing)
    list(REMOVE_DUPLICATES packages)
    list(JOIN missing "\n" missingText)
    list(JOIN packages " " packageText)
    message(FATAL_ERROR "Missing what the build or the tests need:\n${missingText}\n"
                        "Install with `make deps`, or: sudo apt-get install --no-install-recommends ${packageText}")
  endif()
endfunction()
