# cmake --install of the web build puts the page, and nothing else, under
# share/veltrix:
#   cmake -DBUILD_DIR=<build/web> -DSCRATCH=<dir> -DPAGE=<veltrix.html> -P install.cmake
file(REMOVE_RECURSE "${SCRATCH}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${SCRATCH}"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${output}")
endif()
file(GLOB_RECURSE installed RELATIVE "${SCRATCH}" "${SCRATCH}/*")
if(NOT installed STREQUAL "share/veltrix/veltrix.html")
  message(FATAL_ERROR "installed ${installed}, not share/veltrix/veltrix.html alone")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${PAGE}" "${SCRATCH}/share/veltrix/veltrix.html"
                RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "the installed page differs from ${PAGE}")
endif()
