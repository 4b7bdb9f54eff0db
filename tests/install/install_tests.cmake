# Tests of what is installed: run by CTest as CMake scripts, all of their
# files under this build tree's install-test directory.
set(veltrix_install_scratch ${PROJECT_BINARY_DIR}/install-test)

add_test(NAME install.man_page_lints_clean
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DSCRATCH=${veltrix_install_scratch}/man -P ${CMAKE_CURRENT_LIST_DIR}/man_page.cmake)

add_test(NAME install.consumer_builds_against_installed_tree
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
          -DSCRATCH=${veltrix_install_scratch}/consumer
          -DCONSUMER_SOURCE=${CMAKE_CURRENT_LIST_DIR}/consumer
          -DGENERATOR=${CMAKE_GENERATOR} -DCXX=${CMAKE_CXX_COMPILER}
          # A sanitizer build's library needs the same flags in its users.
          "-DCXX_FLAGS=${CMAKE_CXX_FLAGS}" "-DLINKER_FLAGS=${CMAKE_EXE_LINKER_FLAGS}"
          -P ${CMAKE_CURRENT_LIST_DIR}/consumer.cmake)

add_test(NAME install.debian_package_holds_program_and_man_page
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
          -DSCRATCH=${veltrix_install_scratch}/package -DCPACK=${CMAKE_CPACK_COMMAND}
          -P ${CMAKE_CURRENT_LIST_DIR}/debian_package.cmake)

set_tests_properties(install.debian_package_holds_program_and_man_page
  PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED: dpkg-deb not found")
# Both install from the same build tree.
set_tests_properties(install.consumer_builds_against_installed_tree
                     install.debian_package_holds_program_and_man_page
  PROPERTIES RESOURCE_LOCK veltrix_install)
