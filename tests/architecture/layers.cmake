# The layers keep to what they may depend on (ARCHITECTURE.md):
# - the core library (src/core) includes only its own headers, the
#   library's public header and standard headers that touch nothing
#   outside the process: no files, no console, no process control (its
#   own threads stay inside it);
# - in the program (src/program) only the platform layer names a header
#   of the operating system, or a standard header whose work is to reach
#   it: files and directories, the console through streams, C's stdio,
#   threads, signals, the wall clock and the system's entropy. Allowed:
#   <chrono>, for durations and the clock the progress line is handed,
#   which tests replace; <cstdlib>, for std::exit of the one failure path
#   and the format's std::rand.
# Usage: cmake -DSOURCE_DIR=<project> -P layers.cmake
set(core_standard_headers
  algorithm array cpuid.h cstddef cstdint cstdlib cstring emmintrin.h immintrin.h functional limits memory optional span
  string string_view type_traits utility vector
  atomic condition_variable mutex system_error thread)
set(system_headers_pattern "^(unistd|fcntl|termios|dirent|windows|io|direct|signal|dlfcn|pwd|grp)\\.h$|^sys/")
set(system_reaching_standard_headers
  csignal cstdio ctime filesystem fstream future iostream random thread)

set(failures "")

file(GLOB core_files ${SOURCE_DIR}/src/core/*.h ${SOURCE_DIR}/src/core/*.cpp)
foreach(file IN LISTS core_files)
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*" "" header "${line}")
    if(header MATCHES "^\"core/[a-z_]+\\.h\"$" OR header STREQUAL "<veltrix/veltrix.h>")
      continue()
    endif()
    string(REGEX REPLACE "^<(.*)>$" "\\1" standard "${header}")
    list(FIND core_standard_headers "${standard}" known)
    if(NOT known EQUAL -1)
      continue()
    endif()
    list(APPEND failures "${file}: the core library may not include ${header}")
  endforeach()
endforeach()

file(GLOB program_files ${SOURCE_DIR}/src/program/*.h ${SOURCE_DIR}/src/program/*.cpp)
foreach(file IN LISTS program_files)
  get_filename_component(name ${file} NAME)
  if(name MATCHES "^platform_")
    continue()
  endif()
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*<")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*<(.*)>.*$" "\\1" header "${line}")
    list(FIND system_reaching_standard_headers "${header}" reaching)
    if(header MATCHES "${system_headers_pattern}" OR NOT reaching EQUAL -1)
      list(APPEND failures "${file}: only the platform layer may include <${header}>")
    endif()
  endforeach()
  file(STRINGS ${file} conditionals REGEX "^[ \t]*#[ \t]*if")
  if(conditionals)
    list(APPEND failures "${file}: a system's own code belongs in the platform layer: ${conditionals}")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
list(LENGTH core_files core_count)
list(LENGTH program_files program_count)
message(STATUS "${core_count} core files and ${program_count} program files keep to their layers")
