# Runs pyrtessel-host on one board twice, natively against libpyrtessel.so
# and under wine against pyrtessel.dll, and fails unless both print the same
# jsonl trace byte for byte and exit with the same code. With
# -DSTATUSES_ONLY=ON only the steps' results (op and status, in order) must
# agree: for boards whose polls run against the clock.
#   cmake -DNATIVE_HOST=... -DNATIVE_LIB=... -DWINE_RUN=... -DWIN_HOST=...
#         -DWIN_DLL=... -DBOARD=... -DWIN_BOARD=... [-DSTATUSES_ONLY=ON]
#         -P compare_host_runs.cmake
foreach(var NATIVE_HOST NATIVE_LIB WINE_RUN WIN_HOST WIN_DLL BOARD WIN_BOARD)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "compare_host_runs: ${var} is not set")
  endif()
endforeach()

execute_process(COMMAND ${NATIVE_HOST} run ${BOARD} --format jsonl --lib ${NATIVE_LIB}
  OUTPUT_VARIABLE native_out ERROR_VARIABLE native_err RESULT_VARIABLE native_rc)
execute_process(COMMAND ${WINE_RUN} ${WIN_HOST} run ${WIN_BOARD} --format jsonl --lib ${WIN_DLL}
  OUTPUT_VARIABLE win_out ERROR_VARIABLE win_err RESULT_VARIABLE win_rc)

if(native_out STREQUAL "")
  message(FATAL_ERROR "the native run printed nothing (exit ${native_rc}): ${native_err}")
endif()
if(NOT native_rc STREQUAL win_rc)
  message(FATAL_ERROR "exit codes differ: native ${native_rc}, Windows ${win_rc}\n${win_err}")
endif()

# Each result line's op and status, in order. (A ';' in the text would split
# a CMake list: it goes first.)
function(step_statuses jsonl out_var)
  string(REPLACE ";" "," text "${jsonl}")
  string(REGEX MATCHALL "\"type\":\"result\"[^\n]*" results "${text}")
  set(statuses "")
  foreach(result IN LISTS results)
    string(REGEX MATCH "\"op\":\"[a-z]+\"" op "${result}")
    string(REGEX MATCH "\"status\":-?[0-9]+" status "${result}")
    list(APPEND statuses "${op} ${status}")
  endforeach()
  set(${out_var} "${statuses}" PARENT_SCOPE)
endfunction()

if(STATUSES_ONLY)
  step_statuses("${native_out}" native_statuses)
  step_statuses("${win_out}" win_statuses)
  if(NOT native_statuses STREQUAL win_statuses)
    message(FATAL_ERROR "the step statuses differ:\n  native  ${native_statuses}\n"
                        "  Windows ${win_statuses}\n${win_err}")
  endif()
  message(STATUS "same step statuses (${native_statuses}), exit ${native_rc}")
  return()
endif()

if(NOT native_out STREQUAL win_out)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/native.jsonl "${native_out}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/windows.jsonl "${win_out}")
  message(FATAL_ERROR "the traces differ: see native.jsonl and windows.jsonl in "
                      "${CMAKE_CURRENT_BINARY_DIR}\n${win_err}")
endif()
string(REGEX MATCHALL "\n" lines "${native_out}")
list(LENGTH lines count)
message(STATUS "same trace, ${count} lines, exit ${native_rc}")
