# Cross build for 64-bit Windows with the mingw-w64 toolchain of Debian
# (g++-mingw-w64-x86-64, binutils-mingw-w64-x86-64):
#
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
#
# Every program and library it links carries its own copy of libgcc,
# libstdc++ and winpthread, so that what it builds imports nothing but the
# system's KERNEL32 and the C runtime (msvcrt.dll) and can be dropped into a
# folder of its own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PYRTESSEL_MINGW_TRIPLE x86_64-w64-mingw32)
# Debian ships the compilers in two thread models. The posix one carries the
# whole C++ thread library; its winpthread is linked statically below.
set(PYRTESSEL_MINGW_THREADS posix CACHE STRING "Thread model of the mingw-w64 compilers (posix or win32)")

find_program(CMAKE_C_COMPILER NAMES ${PYRTESSEL_MINGW_TRIPLE}-gcc-${PYRTESSEL_MINGW_THREADS}
                                    ${PYRTESSEL_MINGW_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${PYRTESSEL_MINGW_TRIPLE}-g++-${PYRTESSEL_MINGW_THREADS}
                                      ${PYRTESSEL_MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${PYRTESSEL_MINGW_TRIPLE}-windres REQUIRED)
find_program(CMAKE_OBJDUMP NAMES ${PYRTESSEL_MINGW_TRIPLE}-objdump REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${PYRTESSEL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(PYRTESSEL_STATIC_RUNTIME "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${PYRTESSEL_STATIC_RUNTIME}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${PYRTESSEL_STATIC_RUNTIME}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${PYRTESSEL_STATIC_RUNTIME}")
