# The SVF and VCD committed beside an example board are what the tool writes
# for it today (scripts/export-examples.sh writes them anew).
#   cmake -DHOST=... -DLIB=... -DBOARD=... -DOUT=... -P examples_current.cmake
get_filename_component(folder ${BOARD} DIRECTORY)
get_filename_component(name ${BOARD} NAME_WE)
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${HOST} run ${BOARD} --format jsonl --lib ${LIB}
                        --svf ${OUT}/${name}.svf --vcd ${OUT}/${name}.vcd
  OUTPUT_QUIET ERROR_VARIABLE error)
foreach(kind svf vcd)
  if(NOT EXISTS ${folder}/${name}.${kind})
    message(FATAL_ERROR "no ${name}.${kind} beside ${BOARD}: run scripts/export-examples.sh")
  endif()
  file(READ ${folder}/${name}.${kind} committed)
  file(READ ${OUT}/${name}.${kind} written)
  if(NOT committed STREQUAL written)
    message(FATAL_ERROR "${folder}/${name}.${kind} is not what the tool writes today "
                        "(see ${OUT}/${name}.${kind}): run scripts/export-examples.sh\n${error}")
  endif()
endforeach()
