# pyrtessel-host.exe under wine with the tracing stand-in in front of the
# DLL (the stand-in as pyrtessel.dll, the component as pyrtessel-real.dll in
# the same folder): the jsonl trace and exit code equal the native tool's
# (compare_host_runs.cmake), and the stand-in wrote its log, with the real
# library loaded and the scans of the run in it; and the native tool
# replays that log against the native library with every call as recorded,
# and the board it rebuilds from the log, run natively through the native
# stand-in, makes the same scan-service traffic.
#   cmake -DLOG=... -DWIN_LOG=... <the variables of compare_host_runs.cmake>
#         -P traced_host_run.cmake
foreach(var LOG WIN_LOG)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "traced_host_run: ${var} is not set")
  endif()
endforeach()

file(REMOVE ${LOG})
set(ENV{PYRTESSEL_TRACE_FILE} "${WIN_LOG}")
include(${CMAKE_CURRENT_LIST_DIR}/compare_host_runs.cmake)

if(NOT EXISTS ${LOG})
  message(FATAL_ERROR "the stand-in wrote no log at ${LOG}")
endif()
file(STRINGS ${LOG} log_lines)
list(GET log_lines 0 header)
if(NOT header MATCHES "^\\{\"type\":\"header\".*\"loaded\":true.*\"platform\":\"windows\"")
  message(FATAL_ERROR "the log's first line is not a header with the real library loaded:\n${header}")
endif()
set(scans 0)
foreach(line IN LISTS log_lines)
  if(line MATCHES "^\\{\"type\":\"scan\"")
    math(EXPR scans "${scans} + 1")
  endif()
endforeach()
if(scans EQUAL 0)
  message(FATAL_ERROR "the log holds no scan-service call")
endif()
message(STATUS "the log holds ${scans} scan-service calls")

execute_process(COMMAND ${NATIVE_HOST} replay ${LOG} --lib ${NATIVE_LIB}
  OUTPUT_VARIABLE replay_out ERROR_VARIABLE replay_err RESULT_VARIABLE replay_rc)
if(NOT replay_rc EQUAL 0)
  message(FATAL_ERROR "the log recorded under wine does not replay natively (exit ${replay_rc}):\n"
                      "${replay_out}${replay_err}")
endif()
message(STATUS "${replay_out}")

# The scan-service calls of a log, without the handle numbers.
function(log_traffic log_file out_var)
  file(STRINGS ${log_file} lines REGEX "^\\{\"type\":\"scan\"")
  list(TRANSFORM lines REPLACE ",\"handle\":[0-9]+" "")
  set(${out_var} "${lines}" PARENT_SCOPE)
endfunction()

get_filename_component(native_build ${NATIVE_HOST} DIRECTORY)
set(rebuilt_folder ${LOG}.rebuilt)
file(REMOVE_RECURSE ${rebuilt_folder})
file(MAKE_DIRECTORY ${rebuilt_folder})
file(COPY_FILE ${native_build}/libpyrtessel-trace.so ${rebuilt_folder}/libpyrtessel.so)
file(COPY_FILE ${NATIVE_LIB} ${rebuilt_folder}/libpyrtessel-real.so)
execute_process(COMMAND ${NATIVE_HOST} board-from-log ${LOG} -o ${rebuilt_folder}/board.toml
  ERROR_VARIABLE rebuild_err RESULT_VARIABLE rebuild_rc)
if(NOT rebuild_rc EQUAL 0)
  message(FATAL_ERROR "board-from-log failed on the log recorded under wine: ${rebuild_err}")
endif()
set(ENV{PYRTESSEL_TRACE_FILE} ${rebuilt_folder}/rebuilt.jsonl)
execute_process(COMMAND ${NATIVE_HOST} run ${rebuilt_folder}/board.toml
                        --lib ${rebuilt_folder}/libpyrtessel.so
  OUTPUT_QUIET ERROR_VARIABLE rerun_err RESULT_VARIABLE rerun_rc)
log_traffic(${LOG} recorded)
log_traffic(${rebuilt_folder}/rebuilt.jsonl rebuilt)
list(LENGTH recorded recorded_count)
if(recorded_count EQUAL 0 OR NOT recorded STREQUAL rebuilt)
  message(FATAL_ERROR "the rebuilt board's traffic differs from the log's (run exit ${rerun_rc}): "
                      "see ${rebuilt_folder}\n${rerun_err}")
endif()
message(STATUS "the rebuilt board makes the same ${recorded_count} scan-service calls")
