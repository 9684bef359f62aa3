# cmake -DSRC=<tests/pst/fuzz> -DBIN=<build dir> -DCXX=<clang++> -DRUNS=<n> -DSECONDS=<s> -P run_fuzz.cmake
# Builds the fuzzer (incrementally) and runs it for a bounded number of runs
# and seconds over seeds written by the test file writer.
foreach(step configure build seeds fuzz)
  if(step STREQUAL configure)
    set(cmd ${CMAKE_COMMAND} -S ${SRC} -B ${BIN} -G Ninja -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo)
  elseif(step STREQUAL build)
    set(cmd ${CMAKE_COMMAND} --build ${BIN} -j2)
  elseif(step STREQUAL seeds)
    file(REMOVE_RECURSE ${BIN}/corpus)
    file(MAKE_DIRECTORY ${BIN}/corpus)
    set(cmd ${BIN}/pst_fuzz_seeds ${BIN}/corpus)
  else()
    set(cmd ${BIN}/pst_fuzz -runs=${RUNS} -max_total_time=${SECONDS} -max_len=65536 -rss_limit_mb=1024
            -timeout=10 -print_final_stats=1 ${BIN}/corpus)
  endif()
  execute_process(COMMAND ${cmd} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pst fuzz: ${step} failed (${rc})")
  endif()
endforeach()
