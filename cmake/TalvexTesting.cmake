# talvex_add_test(NAME name LABEL layer SOURCES a.cpp b.cpp LIBS lib1 lib2 [TIMEOUT s])
# Builds one GoogleTest executable and registers its tests with CTest under the
# layer's label, so `ctest -L rpc` runs one layer.
function(talvex_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${T_NAME} PRIVATE
    TALVEX_TESTDATA_DIR="${TALVEX_TESTDATA_DIR}"
    TALVEX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TALVEX_BINARY_DIR="${CMAKE_BINARY_DIR}"
    TALVEX_FIXTURE_DIR="${TALVEX_FIXTURE_DIR}")
  # PSTs described in tests/fixtures are written before any test runs.
  add_dependencies(${T_NAME} talvex_fixtures)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  gtest_discover_tests(${T_NAME}
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
    DISCOVERY_TIMEOUT 60)
endfunction()
