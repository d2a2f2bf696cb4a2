# The SVF, VCD and jsonl trace committed beside an example board are what
# the tool writes for it today (scripts/export-examples.sh writes them
# anew). The trace is held to the run with run --expect, which passes over
# the repeat counts of a poll that runs against the clock; a board whose
# traffic depends on the clock has no SVF or VCD (EXPORTS OFF).
#   cmake -DHOST=... -DLIB=... -DBOARD=... -DOUT=... -DEXPORTS=ON|OFF -P examples_current.cmake
get_filename_component(folder ${BOARD} DIRECTORY)
get_filename_component(name ${BOARD} NAME_WE)
file(MAKE_DIRECTORY ${OUT})
set(kinds jsonl)
set(exports)
if(EXPORTS)
  set(kinds svf vcd jsonl)
  set(exports --svf ${OUT}/${name}.svf --vcd ${OUT}/${name}.vcd)
endif()
foreach(kind ${kinds})
  if(NOT EXISTS ${folder}/${name}.${kind})
    message(FATAL_ERROR "no ${name}.${kind} beside ${BOARD}: run scripts/export-examples.sh")
  endif()
endforeach()
execute_process(COMMAND ${HOST} run ${BOARD} --format jsonl --lib ${LIB} ${exports}
                        --expect ${folder}/${name}.jsonl
  OUTPUT_QUIET ERROR_VARIABLE error)
if(error MATCHES "differs from the expected trace")
  message(FATAL_ERROR "${folder}/${name}.jsonl is not the trace the tool prints today: run "
                      "scripts/export-examples.sh\n${error}")
endif()
foreach(kind svf vcd)
  if(NOT EXPORTS)
    break()
  endif()
  file(READ ${folder}/${name}.${kind} committed)
  file(READ ${OUT}/${name}.${kind} written)
  if(NOT committed STREQUAL written)
    message(FATAL_ERROR "${folder}/${name}.${kind} is not what the tool writes today "
                        "(see ${OUT}/${name}.${kind}): run scripts/export-examples.sh\n${error}")
  endif()
endforeach()
