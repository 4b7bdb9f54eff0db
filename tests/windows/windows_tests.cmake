# The tests of the Windows build that are no GoogleTest case.

# The ZIP for Windows: the program, the guide for Windows users and the
# sample letter.
add_test(NAME install.windows_zip_holds_program_guide_and_sample
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DSCRATCH=${PROJECT_BINARY_DIR}/install-test/zip
          -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DCPACK=${CMAKE_CPACK_COMMAND}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/install/windows_zip.cmake)

# Holds a directory's lock for the tests of the lock.
add_executable(veltrix_lock_holder program/windows/lock_holder.cpp)
target_link_libraries(veltrix_lock_holder PRIVATE veltrix_program)
add_dependencies(veltrix_program_tests veltrix_lock_holder)
target_compile_definitions(veltrix_program_tests PRIVATE VELTRIX_LOCK_HOLDER="$<TARGET_FILE:veltrix_lock_holder>")

# Tests that the host runs around the program under Wine: Ctrl-C, as SIGINT
# to the Wine process, and a console, as a tmux pane.
if(VELTRIX_WINE64)
  add_test(NAME windows.ctrl_c_removes_the_runs_files_and_ends_as_interrupted
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/interruption.sh ${VELTRIX_WINE64} ${CMAKE_BINARY_DIR}/wine
            $<TARGET_FILE:Veltrix> ${PROJECT_SOURCE_DIR}/examples/LETTER.TXT ${CMAKE_CURRENT_BINARY_DIR}/interruption)
  add_test(NAME windows.console_shows_the_last_screen_its_cautions_and_a_wait
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/console.sh ${VELTRIX_WINE64} ${CMAKE_BINARY_DIR}/wine
            $<TARGET_FILE:Veltrix> $<TARGET_FILE:veltrix_lock_holder> ${PROJECT_SOURCE_DIR}/examples/LETTER.TXT
            ${CMAKE_CURRENT_BINARY_DIR}/console)
  set_tests_properties(windows.console_shows_the_last_screen_its_cautions_and_a_wait PROPERTIES SKIP_RETURN_CODE 77)
endif()
