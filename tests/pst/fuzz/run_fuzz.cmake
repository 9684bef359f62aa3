# cmake -DSRC=<tests/pst/fuzz> -DBIN=<build dir> -DCXX=<clang++> -DRUNS=<n> -DSECONDS=<s> [-DNAME=<fuzzer>] -P run_fuzz.cmake
# Builds the fuzzer (incrementally) and runs it for a bounded number of runs
# and seconds over seeds written by its seed writer (<fuzzer>_seeds). NAME is
# pst_fuzz unless another fuzz project (e.g. tests/oom/fuzz) is given.
if(NOT NAME)
  set(NAME pst_fuzz)
endif()
foreach(step configure build seeds fuzz)
  if(step STREQUAL configure)
    set(cmd ${CMAKE_COMMAND} -S ${SRC} -B ${BIN} -G Ninja -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo)
  elseif(step STREQUAL build)
    set(cmd ${CMAKE_COMMAND} --build ${BIN} -j2)
  elseif(step STREQUAL seeds)
    file(REMOVE_RECURSE ${BIN}/corpus)
    file(MAKE_DIRECTORY ${BIN}/corpus)
    set(cmd ${BIN}/${NAME}_seeds ${BIN}/corpus)
  else()
    set(cmd ${BIN}/${NAME} -runs=${RUNS} -max_total_time=${SECONDS} -max_len=65536 -rss_limit_mb=1024
            -timeout=10 -print_final_stats=1 ${BIN}/corpus)
  endif()
  execute_process(COMMAND ${cmd} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NAME}: ${step} failed (${rc})")
  endif()
endforeach()
