# Builds the package of one CPack generator from the build tree BUILD_DIR
# into a fresh SCRATCH and sets `result` to the one package file made.
function(build_package generator extension result)
  file(REMOVE_RECURSE ${SCRATCH})
  execute_process(COMMAND ${CPACK} -G ${generator} --config ${BUILD_DIR}/CPackConfig.cmake -B ${SCRATCH}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cpack ended with ${status}:\n${out}")
  endif()
  file(GLOB packages ${SCRATCH}/*.${extension})
  list(LENGTH packages count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one package, found: ${packages}\n${out}")
  endif()
  set(${result} ${packages} PARENT_SCOPE)
endfunction()
