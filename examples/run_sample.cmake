# Scrambles the sample letter and unscrambles it again in a scratch
# directory, then shows the start of the scrambled file and checks the
# round trip. Called by the `sample` target. The program's screens (the
# title animation and a banner after every copy) stay out of the build log;
# a run that fails shows the message it printed below its last banner.
# EMULATOR, where given, is the command that runs the program (a cross
# build's, under Wine).
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
file(COPY "${SAMPLE}" DESTINATION "${SCRATCH}")
get_filename_component(letter "${SAMPLE}" NAME)
string(REGEX REPLACE "\\.[^.]*$" "" base "${letter}")

foreach(operation -s -u)
  message("Veltrix ${operation} 12345678 ${letter}")
  execute_process(COMMAND ${EMULATOR} "${VELTRIX}" ${operation} 12345678 "${letter}"
                  WORKING_DIRECTORY "${SCRATCH}" RESULT_VARIABLE status OUTPUT_VARIABLE screens)
  if(NOT status EQUAL 0)
    # What follows the rule line and the notice line of the last banner.
    string(REGEX REPLACE "^.*----------------\n\n[^\n]*\n\n" "" said "${screens}")
    string(STRIP "${said}" said)
    message(FATAL_ERROR "Veltrix ${operation} ended with status ${status}: ${said}")
  endif()
endforeach()

file(READ "${SCRATCH}/${base}.SCR" scrambled LIMIT 310)
string(REPLACE "\r" "" scrambled "${scrambled}")
message("\nFirst lines of ${base}.SCR (the decoys differ in every run):\n${scrambled}\n...")

# The text comes back with CR LF line ends.
file(READ "${SAMPLE}" original)
file(READ "${SCRATCH}/${base}" restored)
string(REPLACE "\r\n" "\n" original "${original}")
string(REPLACE "\r\n" "\n" restored "${restored}")
if(NOT original STREQUAL restored)
  message(FATAL_ERROR "${base} differs from ${letter}")
endif()
message("${base} holds the text of ${letter} again (in ${SCRATCH}).")
