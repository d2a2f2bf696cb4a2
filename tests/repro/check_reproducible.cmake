# Reproducibility test: two copies of the sources in different folders, each
# built (the library only) with the same SOURCE_DATE_EPOCH but in another
# time zone, one build folder inside its copy and one outside; the library,
# its release archive and its debug archive (scripts/package-release.sh over
# the installed "library" component) must be the same bytes.
#
#   cmake -DSOURCE_DIR=... -DWORK=... -DGENERATOR=... [-DMAKE_PROGRAM=...]
#         [-DTOOLCHAIN=<path relative to the sources>] -DBUILD_TYPE=...
#         -DLIBRARY=<file name of the library> -DFORMAT=tar.gz|zip -DNAME=...
#         -P check_reproducible.cmake

foreach(input SOURCE_DIR WORK GENERATOR LIBRARY FORMAT NAME)
  if(NOT DEFINED ${input})
    message(FATAL_ERROR "check_reproducible: ${input} is not set")
  endif()
endforeach()

# 2026-01-01 00:00:00 UTC
set(epoch 1767225600)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "check_reproducible: ${what} failed (${result}):\n${output}")
  endif()
endfunction()

# The sources as a fresh checkout holds them: no build folders, no dist/.
function(copy_sources destination)
  file(GLOB entries RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
  file(MAKE_DIRECTORY ${destination})
  foreach(entry IN LISTS entries)
    if(entry MATCHES "^(\\.|build|dist$)" OR EXISTS ${SOURCE_DIR}/${entry}/CMakeCache.txt)
      continue()
    endif()
    file(COPY ${SOURCE_DIR}/${entry} DESTINATION ${destination})
  endforeach()
endfunction()

# Builds the library of the sources in `sources` in `build` and packs it
# into `out`.
function(build_and_pack sources build out time_zone)
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  set(ENV{TZ} ${time_zone})
  set(options -DPYRTESSEL_BUILD_TESTS=OFF)
  if(BUILD_TYPE)
    list(APPEND options -DCMAKE_BUILD_TYPE=${BUILD_TYPE})
  endif()
  if(MAKE_PROGRAM)
    list(APPEND options -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
  endif()
  if(TOOLCHAIN AND IS_ABSOLUTE ${TOOLCHAIN})
    list(APPEND options -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
  elseif(TOOLCHAIN)
    list(APPEND options -DCMAKE_TOOLCHAIN_FILE=${sources}/${TOOLCHAIN})
  endif()
  run("configuring ${build}" ${CMAKE_COMMAND} -S ${sources} -B ${build} -G ${GENERATOR} ${options})
  run("building ${build}" ${CMAKE_COMMAND} --build ${build} --target pyrtessel)
  run("installing ${build}"
    ${CMAKE_COMMAND} --install ${build} --component library --prefix ${out}/stage)
  run("packing ${build}"
    ${sources}/scripts/package-release.sh ${out}/stage ${NAME} ${FORMAT} ${out})
endfunction()

function(expect_same_bytes what first second)
  file(SHA256 ${first} first_sum)
  file(SHA256 ${second} second_sum)
  if(NOT first_sum STREQUAL second_sum)
    message(FATAL_ERROR "check_reproducible: ${what} differs between two builds:\n"
                        "  ${first}\n  ${second}\n(left in ${WORK} to compare)")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
set(one ${WORK}/one/pyrtessel)
set(two ${WORK}/second-checkout/sources)
copy_sources(${one})
copy_sources(${two})
build_and_pack(${one} ${one}/build ${WORK}/one/out UTC0)
build_and_pack(${two} ${WORK}/second-checkout/out-of-tree ${WORK}/second-checkout/out IST-5:30)

expect_same_bytes(${LIBRARY} ${one}/build/${LIBRARY} ${WORK}/second-checkout/out-of-tree/${LIBRARY})
foreach(archive ${NAME}.${FORMAT} ${NAME}-debug.${FORMAT})
  expect_same_bytes(${archive} ${WORK}/one/out/${archive} ${WORK}/second-checkout/out/${archive})
endforeach()
file(REMOVE_RECURSE ${WORK})
