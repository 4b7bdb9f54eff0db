# The man page: groff reports no warning at all, and the rendered page
# names every message that the program's sources print.
set(page ${SOURCE_DIR}/man/Veltrix.1)
find_program(GROFF groff)
if(NOT GROFF)
  message(FATAL_ERROR "groff not found: install groff-base (the CI script does)")
endif()

execute_process(COMMAND ${GROFF} -man -ww -z ${page}
                RESULT_VARIABLE status ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff -man -ww -z ${page} (status ${status}):\n${warnings}")
endif()

# Rendered wide and plain, with runs of white space made one blank, so that
# a message broken over two lines still reads as one.
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou -rLL=120n ${page}
                OUTPUT_VARIABLE rendered RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "groff cannot render ${page}")
endif()
string(REGEX REPLACE "[ \t\n]+" " " rendered "${rendered}")
file(MAKE_DIRECTORY ${SCRATCH})
file(WRITE ${SCRATCH}/Veltrix.txt "${rendered}\n")

file(GLOB_RECURSE sources ${SOURCE_DIR}/src/*.cpp)
set(missing "")
set(count 0)
foreach(source ${sources})
  file(READ ${source} code)
  string(REGEX MATCHALL "\"(\\\\n)*(ERROR|CAUTION)[^\"]*\"" literals "${code}")
  foreach(literal ${literals})
    # The words up to a file name that the run fills in.
    string(REGEX REPLACE "\\\\n" "" text "${literal}")
    string(REGEX REPLACE "^\"|\"$" "" text "${text}")
    string(REGEX REPLACE "%s.*$" "" text "${text}")
    string(STRIP "${text}" text)
    math(EXPR count "${count} + 1")
    string(FIND "${rendered}" "${text}" at)
    if(at EQUAL -1)
      list(APPEND missing "${text}")
    endif()
  endforeach()
endforeach()
if(count LESS 15)
  message(FATAL_ERROR "found only ${count} messages in ${SOURCE_DIR}/src")
endif()
if(missing)
  list(JOIN missing "\n  " missing)
  message(FATAL_ERROR "the man page does not name these messages:\n  ${missing}")
endif()
message("${count} messages of the sources named in the man page")
