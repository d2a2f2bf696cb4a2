# Reproducible builds: two builds of one commit, in any folders, configured
# and built with the same SOURCE_DATE_EPOCH give the same bytes.
#
#  - The source and build folders are written into the objects (debug
#    information, __FILE__) under fixed names: the sources as
#    /usr/src/pyrtessel, the build folder as /usr/src/pyrtessel/build. A
#    debugger finds the sources again with
#    "set substitute-path /usr/src/pyrtessel <checkout>". A build configured
#    without SOURCE_DATE_EPOCH, a developer's, keeps the real folders.
#  - The build date and time of the identity record follow SOURCE_DATE_EPOCH
#    (cmake/BuildSettings.cmake).
#  - A PE file carries the link time in its headers; the linker takes it from
#    SOURCE_DATE_EPOCH. The value the build was configured with is handed to
#    every link, so that a later build without it in the environment still
#    stamps the same time as the identity record says.

set(PYRTESSEL_MAPPED_SOURCE_DIR /usr/src/pyrtessel)
set(PYRTESSEL_MAPPED_BINARY_DIR ${PYRTESSEL_MAPPED_SOURCE_DIR}/build)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(PYRTESSEL_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
  if(NOT PYRTESSEL_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is '${PYRTESSEL_SOURCE_DATE_EPOCH}': "
                        "it must be a count of seconds since 1970-01-01 UTC")
  endif()
else()
  set(PYRTESSEL_SOURCE_DATE_EPOCH "")
endif()

# With SOURCE_DATE_EPOCH set, maps the folders of the targets given and pins
# their link time. When the build folder lies inside the source folder, the
# later (build folder) mapping wins: GCC takes the last matching option.
function(pyrtessel_reproducible)
  if(PYRTESSEL_SOURCE_DATE_EPOCH STREQUAL "")
    return()
  endif()
  foreach(target IN LISTS ARGN)
    set(source_map -ffile-prefix-map=${PROJECT_SOURCE_DIR}=${PYRTESSEL_MAPPED_SOURCE_DIR})
    set(build_map -ffile-prefix-map=${PROJECT_BINARY_DIR}=${PYRTESSEL_MAPPED_BINARY_DIR})
    target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:C,CXX>:${source_map}>"
                                             "$<$<COMPILE_LANGUAGE:C,CXX>:${build_map}>")
    if(WIN32)
      set(launcher ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${PYRTESSEL_SOURCE_DATE_EPOCH})
      set_target_properties(${target} PROPERTIES C_LINKER_LAUNCHER "${launcher}"
                                                 CXX_LINKER_LAUNCHER "${launcher}")
    endif()
  endforeach()
endfunction()
