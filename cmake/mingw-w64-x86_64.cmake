# Cross-compiles for 64-bit Windows with MinGW-w64 (the POSIX-threads
# compilers of Debian's g++-mingw-w64-x86-64-posix), statically linked, so
# Veltrix.exe needs no DLL beyond those every Windows has.
#
# Programs built here run under Wine through CMake's cross-compiling
# emulator: CTest, and the test discovery, start every test that way. Wine
# keeps its own Windows installation (the prefix) in the build directory, so
# a build never reads or changes the user's; the first start creates it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELTRIX_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELTRIX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELTRIX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VELTRIX_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VELTRIX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes and the threads library go into the executable.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Debian installs the 64-bit loader outside PATH; `wine` itself would also
# look for the 32-bit one and warn about it on every start.
find_program(VELTRIX_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(VELTRIX_WINE64)
  # WINEDEBUG=-all keeps Wine's own messages out of what the tests read;
  # without Mono and Gecko the prefix is made in seconds, and asks nothing.
  # Wine writes Windows file names in the locale's encoding: UTF-8 takes
  # every one of them.
  # start_under_wine.sh starts a program again when Wine failed to start it.
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CMAKE_COMMAND} -E env WINEPREFIX=${CMAKE_BINARY_DIR}/wine WINEDEBUG=-all
      "WINEDLLOVERRIDES=mscoree,mshtml=" LC_ALL=C.UTF-8
      bash ${CMAKE_CURRENT_LIST_DIR}/start_under_wine.sh ${VELTRIX_WINE64})
endif()
