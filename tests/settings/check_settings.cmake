# Build settings test. Identity texts holding quotes and backslashes are
# escaped into the generated header (checked by compiling it, see
# project/header_check.cpp) and, on Windows, into the version resource
# (checked in the built DLL, where the resource holds each text as UTF-16
# with its terminating NUL). Texts holding a character outside printable
# ASCII are refused at configure time with a message naming the setting.
#
#   cmake -DSOURCE_DIR=... -DWORK=... -DGENERATOR=... [-DMAKE_PROGRAM=...]
#         [-DTOOLCHAIN=...] [-DRESOURCE=ON] [-DREFUSED=ON] -P check_settings.cmake

foreach(input SOURCE_DIR WORK GENERATOR)
  if(NOT DEFINED ${input})
    message(FATAL_ERROR "check_settings: ${input} is not set")
  endif()
endforeach()
set(project ${CMAKE_CURRENT_LIST_DIR}/project)

# Texts an integrator may well write; each must arrive as written.
# The text ending in a backslash comes last: in a CMake list a backslash
# before the separator would join it to the next.
set(accepted
  "-DPYRTESSEL_COMPANY=Tessel \\\"Route\\\" Systems"
  "-DPYRTESSEL_DIVISION=Debug\\new\\table \\\\ share"
  "-DPYRTESSEL_PRODUCT=ORBEX \"\" Debug Suite '?'"
  "-DPYRTESSEL_LEGAL_NOTICE=Copyright (C) 2026 \"Tessel\" Route Systems. Ends in a backslash\\")
# Texts with a non-ASCII letter or sign, a line break, a tab.
set(refused_settings PYRTESSEL_COMPANY PYRTESSEL_LEGAL_NOTICE PYRTESSEL_PRODUCT PYRTESSEL_DIVISION)
set(refused_texts "Tessel Route Systèmes" "Copyright © 2026" "ORBEX\nDebug Suite"
                  "Debug\tInfrastructure")

set(common -G ${GENERATOR} -DPYRTESSEL_SOURCE_DIR=${SOURCE_DIR})
if(MAKE_PROGRAM)
  list(APPEND common -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
if(TOOLCHAIN)
  list(APPEND common -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "check_settings: ${what} failed (${result}):\n${output}")
  endif()
endfunction()

# The text, given as hex of its bytes, as the resource holds it: UTF-16LE
# (an ASCII byte and a zero byte) and a terminating NUL.
function(resource_hex text_hex out)
  string(REGEX REPLACE "(..)" "\\100" utf16 "${text_hex}")
  set(${out} "${utf16}0000" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})

set(build ${WORK}/accepted)
run("configuring with quotes and backslashes"
  ${CMAKE_COMMAND} -S ${project} -B ${build} ${common} ${accepted})
run("compiling the generated header (and the version resource)"
  ${CMAKE_COMMAND} --build ${build})
if(RESOURCE)
  if(NOT EXISTS ${build}/resource_texts.txt)
    message(FATAL_ERROR "check_settings: the settings project built no version resource")
  endif()
  file(READ ${build}/resource_texts.txt resource_texts)
  file(READ ${build}/pyrtessel.dll dll HEX)
  foreach(entry IN LISTS resource_texts)
    string(REGEX MATCH "^([A-Z_]+)=(.*)$" _ "${entry}")
    set(setting ${CMAKE_MATCH_1})
    resource_hex("${CMAKE_MATCH_2}" wanted)
    string(FIND "${dll}" "${wanted}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "check_settings: the version resource does not hold ${setting} as set")
    endif()
  endforeach()
endif()

if(REFUSED)
  foreach(setting text IN ZIP_LISTS refused_settings refused_texts)
    set(build ${WORK}/refused-${setting})
    execute_process(
      COMMAND ${CMAKE_COMMAND} -S ${project} -B ${build} ${common} "-D${setting}=${text}"
      RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(result EQUAL 0)
      message(FATAL_ERROR "check_settings: ${setting} \"${text}\" was accepted")
    endif()
    # The message as CMake wraps it.
    if(NOT output MATCHES "${setting}[ \n]+is.*printable[ \n]+ASCII[ \n]+characters[ \n]+only")
      message(FATAL_ERROR "check_settings: ${setting} \"${text}\" refused without saying why:\n"
                          "${output}")
    endif()
  endforeach()
endif()

file(REMOVE_RECURSE ${WORK})
