# The tests of the Windows build that are no GoogleTest case.

# The ZIP for Windows: the program, the README and the manual as text.
add_test(NAME install.windows_zip_holds_program_readme_and_manual
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DSCRATCH=${PROJECT_BINARY_DIR}/install-test/zip
          -DCPACK=${CMAKE_CPACK_COMMAND} -P ${CMAKE_CURRENT_SOURCE_DIR}/install/windows_zip.cmake)

# Holds a directory's lock for the tests of the lock.
add_executable(veltrix_lock_holder program/windows/lock_holder.cpp)
target_link_libraries(veltrix_lock_holder PRIVATE veltrix_program)
add_dependencies(veltrix_program_tests veltrix_lock_holder)
target_compile_definitions(veltrix_program_tests PRIVATE VELTRIX_LOCK_HOLDER="$<TARGET_FILE:veltrix_lock_holder>")
