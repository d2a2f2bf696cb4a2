# Test set-up of the Windows cross build, included by tests/CMakeLists.txt
# before any test program is declared:
#  - GoogleTest built from Debian's sources (package googletest) with the
#    cross compiler, as the targets GTest::gtest and GTest::gtest_main;
#  - wine-run, the wrapper that runs a Windows program under wine64 in a
#    prefix of the build folder's own, made the cross-compiling emulator of
#    every test program (add_test runs it through the wrapper);
#  - the test fixture "wine" that starts the prefix before the first test
#    and ends its wine server after the last one.

set(PYRTESSEL_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH
  "GoogleTest sources built with the cross compiler")
if(NOT EXISTS ${PYRTESSEL_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${PYRTESSEL_GOOGLETEST_SOURCE_DIR}: "
                      "install them with scripts/install-deps.sh windows")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# Win32 critical sections instead of winpthread inside GoogleTest.
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
add_subdirectory(${PYRTESSEL_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
if(NOT TARGET GTest::gtest)
  add_library(GTest::gtest ALIAS gtest)
  add_library(GTest::gtest_main ALIAS gtest_main)
endif()

find_program(PYRTESSEL_WINE64 NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine REQUIRED)
find_program(PYRTESSEL_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine /usr/lib64/wine
  REQUIRED)
set(PYRTESSEL_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(PYRTESSEL_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${PYRTESSEL_WINE_RUN} @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                   WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PYRTESSEL_WINE_RUN})

add_test(NAME wine_prefix_start COMMAND ${PYRTESSEL_WINE_RUN} wineboot)
set_tests_properties(wine_prefix_start PROPERTIES FIXTURES_SETUP wine)
add_test(NAME wine_prefix_stop COMMAND ${PYRTESSEL_WINE_RUN} --stop)
set_tests_properties(wine_prefix_stop PROPERTIES FIXTURES_CLEANUP wine)

# A Unix path as a Windows program under wine sees it (drive Z: is /).
function(pyrtessel_wine_path out path)
  string(REPLACE "/" "\\" windows_path "${path}")
  set(${out} "Z:${windows_path}" PARENT_SCOPE)
endfunction()
