# Installs the build tree into a scratch prefix, checks what lies there,
# then configures, builds and runs a small program that finds the library
# with find_package(Veltrix).
set(prefix ${SCRATCH}/prefix)
file(REMOVE_RECURSE ${SCRATCH})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} ended with ${status}:\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${prefix} ${prefix}/*)
list(SORT installed)
list(JOIN installed "\n  " listing)
message("Installed tree:\n  ${listing}")
foreach(expected bin/Veltrix share/man/man1/Veltrix.1 include/veltrix/veltrix.h)
  if(NOT EXISTS ${prefix}/${expected})
    message(FATAL_ERROR "${expected} is not installed")
  endif()
endforeach()
file(GLOB config ${prefix}/lib*/cmake/Veltrix/VeltrixConfig.cmake)
file(GLOB archive ${prefix}/lib*/libveltrix.a)
if(NOT config OR NOT archive)
  message(FATAL_ERROR "the library or its package config is not installed")
endif()

run(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${SCRATCH}/build -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}" -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${SCRATCH}/build)
run(${SCRATCH}/build/consumer)
message("${out}")
