# Runs pyrtessel-host on one board twice, natively against libpyrtessel.so
# and under wine against pyrtessel.dll, and fails unless both print the same
# jsonl trace byte for byte and exit with the same code.
#   cmake -DNATIVE_HOST=... -DNATIVE_LIB=... -DWINE_RUN=... -DWIN_HOST=...
#         -DWIN_DLL=... -DBOARD=... -DWIN_BOARD=... -P compare_host_runs.cmake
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
if(NOT native_out STREQUAL win_out)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/native.jsonl "${native_out}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/windows.jsonl "${win_out}")
  message(FATAL_ERROR "the traces differ: see native.jsonl and windows.jsonl in "
                      "${CMAKE_CURRENT_BINARY_DIR}\n${win_err}")
endif()
string(REGEX MATCHALL "\n" lines "${native_out}")
list(LENGTH lines count)
message(STATUS "same trace, ${count} lines, exit ${native_rc}")
