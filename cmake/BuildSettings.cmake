# Build settings: one set of values feeds the identity record (and, on
# Windows, the version resource), so that the two always agree.

set(PYRTESSEL_LEGAL_NOTICE "Copyright (C) 2026 Tessel Route Systems. All rights reserved."
  CACHE STRING "Legal notice line of the identity record and version resource")
set(PYRTESSEL_COMPANY "Tessel Route Systems" CACHE STRING "Company name")
set(PYRTESSEL_DIVISION "Debug Infrastructure" CACHE STRING "Division that owns the component")
set(PYRTESSEL_PRODUCT "ORBEX Debug Suite" CACHE STRING "Product the component ships in")
set(PYRTESSEL_PRODUCT_VERSION "${PROJECT_VERSION}" CACHE STRING
  "Product version, major.minor.patch.build")
set(PYRTESSEL_FILE_VERSION "${PROJECT_VERSION}" CACHE STRING
  "File version, major.minor.patch.build")

# Router connect codes. They are fixed by the router hardware and not known
# to this project: the defaults are placeholders. An integrator who knows a
# router's code builds with -DPYRTESSEL_LINKMUX_Q_CONNECT_CODE=... and
# -DPYRTESSEL_LINKMUX_CONNECT_CODE=...
set(PYRTESSEL_LINKMUX_Q_CONNECT_CODE "0x0A5" CACHE STRING
  "9-bit connect code of linkmux_q routers (placeholder default)")
set(PYRTESSEL_LINKMUX_CONNECT_CODE "0xA5" CACHE STRING
  "8-bit connect code of linkmux_r/linkmux_s (and their lite forms) and linkmux_t routers (placeholder default)")

# The identity texts become C string literals of the generated header, which
# the version resource includes too. A quote or a backslash is escaped; any
# other character outside printable ASCII is refused: the host reads the
# identity record as plain ASCII text, and a line break would end the
# definition it sits in.
function(pyrtessel_text_literal setting)
  set(text "${${setting}}")
  if(text MATCHES "[^ -~]")
    message(FATAL_ERROR "${setting} is \"${text}\": the identity texts take printable ASCII "
                        "characters only (space to '~'; no line break, tab or non-ASCII letter). "
                        "Quotes and backslashes are fine, they are escaped.")
  endif()
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${setting}_LITERAL "${text}" PARENT_SCOPE)
endfunction()
foreach(setting PYRTESSEL_LEGAL_NOTICE PYRTESSEL_COMPANY PYRTESSEL_DIVISION PYRTESSEL_PRODUCT)
  pyrtessel_text_literal(${setting})
endforeach()

function(pyrtessel_split_version text prefix)
  string(REPLACE "." ";" parts "${text}")
  list(LENGTH parts n)
  while(n LESS 4)
    list(APPEND parts 0)
    math(EXPR n "${n} + 1")
  endwhile()
  list(GET parts 0 a)
  list(GET parts 1 b)
  list(GET parts 2 c)
  list(GET parts 3 d)
  foreach(v IN ITEMS a b c d)
    if(NOT "${${v}}" MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${prefix}: '${text}' is not a version of four decimal numbers")
    endif()
    math(EXPR ${v} "${${v}}")
  endforeach()
  set(${prefix}_MAJOR ${a} PARENT_SCOPE)
  set(${prefix}_MINOR ${b} PARENT_SCOPE)
  set(${prefix}_PATCH ${c} PARENT_SCOPE)
  set(${prefix}_BUILD ${d} PARENT_SCOPE)
endfunction()
pyrtessel_split_version("${PYRTESSEL_PRODUCT_VERSION}" PYRTESSEL_PRODUCT_VERSION)
pyrtessel_split_version("${PYRTESSEL_FILE_VERSION}" PYRTESSEL_FILE_VERSION)

# Build date "Mmm d yyyy" (single blanks, no padding) and time "hh:mm:ss",
# in UTC; SOURCE_DATE_EPOCH, when set, fixes both (reproducible builds).
# One reading of the clock, so that a build at midnight cannot take its day
# from one date and its month or time from the next.
string(TIMESTAMP _stamp "%Y %m %d %H:%M:%S" UTC)
string(REGEX MATCH "^([0-9]+) ([0-9]+) ([0-9]+) (.*)$" _stamp_parts "${_stamp}")
set(_year "${CMAKE_MATCH_1}")
set(_month "${CMAKE_MATCH_2}")
set(_day "${CMAKE_MATCH_3}")
set(PYRTESSEL_BUILD_TIME "${CMAKE_MATCH_4}")
math(EXPR _month_index "${_month} - 1")
math(EXPR _day "${_day}")
set(_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(GET _months ${_month_index} _month_name)
set(PYRTESSEL_BUILD_DATE "${_month_name} ${_day} ${_year}")

set(PYRTESSEL_GENERATED_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
  ${PYRTESSEL_GENERATED_DIR}/pyrtessel_build_settings.h @ONLY)
