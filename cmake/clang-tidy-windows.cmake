# The Windows build configured for clang-tidy alone (nothing is built): as
# mingw-w64-x86_64.cmake has it, but with clang++ for the MinGW-w64 target,
# so that its compile commands are ones clang can parse. MinGW's C and C++
# library headers are used, with clang's own (intrinsics, stddef.h, ...) in
# place of GCC's, which clang cannot read.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)

set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET ${VELTRIX_MINGW_PREFIX})
set(CMAKE_SYSROOT /usr/${VELTRIX_MINGW_PREFIX})

# clang looks for a MinGW GCC whose directory is named by its version alone
# and misses Debian's (12-posix), so the C++ library's headers are named
# here: those of the newest POSIX-threads GCC, which the Windows build uses.
file(GLOB VELTRIX_MINGW_GCC_DIRS LIST_DIRECTORIES true /usr/lib/gcc/${VELTRIX_MINGW_PREFIX}/*-posix)
if(NOT VELTRIX_MINGW_GCC_DIRS)
  message(FATAL_ERROR "No POSIX-threads MinGW-w64 GCC in /usr/lib/gcc/${VELTRIX_MINGW_PREFIX}")
endif()
list(SORT VELTRIX_MINGW_GCC_DIRS COMPARE NATURAL ORDER DESCENDING)
list(GET VELTRIX_MINGW_GCC_DIRS 0 VELTRIX_MINGW_GCC_DIR)
set(VELTRIX_MINGW_CXX_HEADERS ${VELTRIX_MINGW_GCC_DIR}/include/c++)
string(JOIN " " CMAKE_CXX_FLAGS_INIT
       "-stdlib++-isystem ${VELTRIX_MINGW_CXX_HEADERS}"
       "-stdlib++-isystem ${VELTRIX_MINGW_CXX_HEADERS}/${VELTRIX_MINGW_PREFIX}"
       "-stdlib++-isystem ${VELTRIX_MINGW_CXX_HEADERS}/backward")

# Nor does clang find MinGW's start-up files and libraries: the checks at
# configure time compile and link nothing.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
