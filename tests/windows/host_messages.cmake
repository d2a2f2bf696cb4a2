# pyrtessel-host.exe under wine: --version prints the project's version;
# a --lib that is not a DLL is named in the message (the system's "%1"
# filled in, the error number beside it); stderr ends its lines in LF alone,
# as stdout does.
#   cmake -DWINE_RUN=... -DWIN_HOST=... -DVERSION=... -DFOLDER=... -DWIN_FOLDER=...
#         -P host_messages.cmake
foreach(var WINE_RUN WIN_HOST VERSION FOLDER WIN_FOLDER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "host_messages: ${var} is not set")
  endif()
endforeach()

execute_process(COMMAND ${WINE_RUN} ${WIN_HOST} --version
  OUTPUT_VARIABLE version_out ERROR_VARIABLE version_err RESULT_VARIABLE version_rc)
if(NOT version_rc EQUAL 0 OR NOT version_out STREQUAL "pyrtessel-host ${VERSION}\n")
  message(FATAL_ERROR "--version printed '${version_out}' (exit ${version_rc}), not "
                      "'pyrtessel-host ${VERSION}': ${version_err}")
endif()

file(MAKE_DIRECTORY ${FOLDER})
file(WRITE ${FOLDER}/not-a-library.dll "plain text, not a library\n")
set(library "${WIN_FOLDER}\\not-a-library.dll")
execute_process(COMMAND ${WINE_RUN} ${WIN_HOST} info --lib ${library}
  OUTPUT_VARIABLE info_out ERROR_VARIABLE info_err RESULT_VARIABLE info_rc)
if(NOT info_rc EQUAL 2)
  message(FATAL_ERROR "info --lib of a text file exited ${info_rc}, not 2: ${info_err}")
endif()
string(FIND "${info_err}" "%1" insert)
string(FIND "${info_err}" "${library}: " named_once)
string(FIND "${info_err}" "${library}" named_last REVERSE)
string(REGEX MATCH "\\(error [0-9]+\\)\n$" number "${info_err}")
if(NOT insert EQUAL -1 OR named_last EQUAL named_once OR number STREQUAL "")
  message(FATAL_ERROR "the message does not name the file in the system's text, with the "
                      "error number: ${info_err}")
endif()
string(FIND "${info_err}" "\r" carriage_return)
if(NOT carriage_return EQUAL -1)
  message(FATAL_ERROR "stderr holds a CR: its lines should end in LF alone")
endif()
message(STATUS "${info_err}")
