# Install test: installs the build tree into a temporary prefix, moves the
# installed tree elsewhere (as an unpacked release archive lands anywhere),
# and builds a small host against it both ways an integrator would:
# find_package(pyrtessel CONFIG) and pkg-config. Both hosts and the installed
# pyrtessel-host must run from the moved tree.
#
#   cmake -DBUILD_DIR=... -DWORK=... -DCONSUMER=<tests/install/consumer>
#         -DGENERATOR=... -DMAKE_PROGRAM=... -DC_COMPILER=... -DPKG_CONFIG=...
#         -DPRODUCT=... -DFILE_VERSION=... -DPACKAGE_VERSION=... -P check_install.cmake

foreach(input BUILD_DIR WORK CONSUMER GENERATOR C_COMPILER PKG_CONFIG PRODUCT FILE_VERSION
              PACKAGE_VERSION)
  if(NOT DEFINED ${input})
    message(FATAL_ERROR "check_install: ${input} is not set")
  endif()
endforeach()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "check_install: ${what} failed (${result}):\n${output}")
  endif()
  set(run_output "${output}" PARENT_SCOPE)
endfunction()

# The consumer prints its product and file version from the identity record.
function(expect_consumer_output what program)
  run("${what}" ${program})
  set(expected "consumer: ${PRODUCT} ${FILE_VERSION}\n")
  if(NOT run_output STREQUAL expected)
    message(FATAL_ERROR "check_install: ${what} printed\n${run_output}instead of\n${expected}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
set(stage ${WORK}/stage)
set(prefix "${WORK}/moved prefix")
run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${stage})
file(RENAME ${stage} ${prefix})

foreach(file lib/libpyrtessel.so include/pyrtessel/pyrtessel.h bin/pyrtessel-host
             lib/cmake/pyrtessel/pyrtesselConfig.cmake
             lib/cmake/pyrtessel/pyrtesselConfigVersion.cmake lib/pkgconfig/pyrtessel.pc
             share/doc/pyrtessel/README.md)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "check_install: ${file} is not installed")
  endif()
endforeach()

# The installed tool finds the installed library by its run path.
run("the installed pyrtessel-host" ${prefix}/bin/pyrtessel-host info)
if(NOT run_output MATCHES "file version major +[0-9]+")
  message(FATAL_ERROR
    "check_install: pyrtessel-host info printed no identity record:\n${run_output}")
endif()

# find_package, and nothing but the moved tree to find it in.
set(cmake_build ${WORK}/cmake-consumer)
set(make_program "")
if(MAKE_PROGRAM)
  set(make_program -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
run("configuring the CMake consumer"
  ${CMAKE_COMMAND} -S ${CONSUMER} -B ${cmake_build} -G ${GENERATOR} ${make_program}
  -DCMAKE_C_COMPILER=${C_COMPILER} "-DCMAKE_PREFIX_PATH=${prefix}"
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
run("building the CMake consumer" ${CMAKE_COMMAND} --build ${cmake_build})
expect_consumer_output("the CMake consumer" ${cmake_build}/consumer)

# pkg-config, with the moved tree's pyrtessel.pc the only one it knows.
set(ENV{PKG_CONFIG_LIBDIR} "${prefix}/lib/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})
run("pkg-config --modversion" ${PKG_CONFIG} --modversion pyrtessel)
string(STRIP "${run_output}" pc_version)
if(NOT pc_version STREQUAL PACKAGE_VERSION)
  message(FATAL_ERROR
    "check_install: pkg-config says version ${pc_version}, not ${PACKAGE_VERSION}")
endif()
run("pkg-config --cflags --libs" ${PKG_CONFIG} --cflags --libs pyrtessel)
separate_arguments(pc_flags UNIX_COMMAND "${run_output}")
run("pkg-config --variable=libdir" ${PKG_CONFIG} --variable=libdir pyrtessel)
separate_arguments(pc_libdir UNIX_COMMAND "${run_output}") # a blank comes escaped
set(pc_consumer ${WORK}/pkg-config-consumer)
run("building the pkg-config consumer"
  ${C_COMPILER} ${CONSUMER}/consumer.c ${pc_flags} "-Wl,-rpath,${pc_libdir}" -o ${pc_consumer})
expect_consumer_output("the pkg-config consumer" ${pc_consumer})

file(REMOVE_RECURSE ${WORK})
