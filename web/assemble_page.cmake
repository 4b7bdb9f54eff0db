# Puts the style, the library and the page's script inline into the page:
#   cmake -DTEMPLATE=page.html -DSTYLE=page.css -DLIBRARY=veltrix_library.js
#         -DSCRIPT=page.js -DOUTPUT=veltrix.html -P assemble_page.cmake
# Each part replaces its placeholder line in the template.

function(put_inline placeholder file closing_tag)
  file(READ "${file}" content)
  # The part ends where the browser sees its element close.
  string(TOLOWER "${content}" lowered)
  string(FIND "${lowered}" "${closing_tag}" found)
  if(NOT found EQUAL -1)
    message(FATAL_ERROR "${file} holds ${closing_tag} and cannot stand inline")
  endif()
  string(FIND "${html}" "${placeholder}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "${TEMPLATE} has no placeholder ${placeholder}")
  endif()
  string(REPLACE "${placeholder}" "${content}" html "${html}")
  set(html "${html}" PARENT_SCOPE)
endfunction()

file(READ "${TEMPLATE}" html)
put_inline("/* page.css */" "${STYLE}" "</style")
put_inline("// library" "${LIBRARY}" "</script")
put_inline("// page.js" "${SCRIPT}" "</script")
file(WRITE "${OUTPUT}" "${html}")
