# cpack -G ZIP in the Windows build: Veltrix.exe, the README and the manual
# as text, with CR LF line ends, at the top of one folder.
set(manual_text ${CMAKE_BINARY_DIR}/Veltrix.txt)
set(readme_text ${CMAKE_BINARY_DIR}/README.txt)
add_custom_command(OUTPUT ${manual_text} ${readme_text}
  COMMAND ${CMAKE_COMMAND} -DMANUAL=${CMAKE_SOURCE_DIR}/man/Veltrix.1 -DMANUAL_TEXT=${manual_text}
          -DREADME=${CMAKE_SOURCE_DIR}/README.md -DREADME_TEXT=${readme_text}
          -P ${CMAKE_CURRENT_LIST_DIR}/windows_texts.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/man/Veltrix.1 ${CMAKE_SOURCE_DIR}/README.md
          ${CMAKE_CURRENT_LIST_DIR}/windows_texts.cmake
  COMMENT "Writing the manual and the README as Windows text")
add_custom_target(windows_texts ALL DEPENDS ${manual_text} ${readme_text})

install(TARGETS Veltrix RUNTIME DESTINATION . COMPONENT program)
install(FILES ${readme_text} ${manual_text} DESTINATION . COMPONENT program)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGING_INSTALL_PREFIX "")
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_FILE_NAME Veltrix-${PROJECT_VERSION}-windows-x86_64)
