# cpack -G ZIP in the Windows build: Veltrix.exe, the guide for Windows
# users as README.txt and the sample letter, the texts with CR LF line
# ends, at the top of one folder.
set(guide_text ${CMAKE_BINARY_DIR}/README.txt)
set(sample_text ${CMAKE_BINARY_DIR}/LETTER.TXT)
add_custom_command(OUTPUT ${guide_text} ${sample_text}
  COMMAND ${CMAKE_COMMAND} -DFROM=${CMAKE_SOURCE_DIR}/man/windows-guide.txt -DTO=${guide_text}
          -P ${CMAKE_CURRENT_LIST_DIR}/windows_texts.cmake
  COMMAND ${CMAKE_COMMAND} -DFROM=${CMAKE_SOURCE_DIR}/examples/LETTER.TXT -DTO=${sample_text}
          -P ${CMAKE_CURRENT_LIST_DIR}/windows_texts.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/man/windows-guide.txt ${CMAKE_SOURCE_DIR}/examples/LETTER.TXT
          ${CMAKE_CURRENT_LIST_DIR}/windows_texts.cmake
  COMMENT "Writing the guide and the sample letter as Windows text")
add_custom_target(windows_texts ALL DEPENDS ${guide_text} ${sample_text})

install(TARGETS Veltrix RUNTIME DESTINATION . COMPONENT program)
install(FILES ${guide_text} ${sample_text} DESTINATION . COMPONENT program)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGING_INSTALL_PREFIX "")
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_FILE_NAME Veltrix-${PROJECT_VERSION}-windows-x86_64)
