# The reference as HTML: README.md, CHANGELOG.md and docs/*.md rendered by
# cmark-gfm (cmake/html_page.cmake), with the pictures docs/*.png beside
# them, in the same layout as in the source, so that their links lead from
# one page to the next. Installed under share/doc/vq5320/html on Linux and in
# the install folder on Windows; the packages need them.
find_program(VQ5320_CMARK_GFM cmark-gfm)
if(VQ5320_CMARK_GFM)
  set(html_docs_default ON)
else()
  set(html_docs_default OFF)
endif()
option(VQ5320_HTML_DOCS "Render README.md and docs/ as HTML pages with cmark-gfm and install them" ${html_docs_default})
if(NOT VQ5320_HTML_DOCS)
  return()
endif()
if(NOT VQ5320_CMARK_GFM)
  message(FATAL_ERROR "The HTML pages need cmark-gfm (scripts/install-deps.sh installs it); "
                      "-DVQ5320_HTML_DOCS=OFF builds without them.")
endif()

if(WIN32)
  set(html_destination .)
else()
  set(html_destination ${CMAKE_INSTALL_DOCDIR}/html)
endif()
file(GLOB html_doc_pages CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/docs/*.md)
file(GLOB html_doc_pictures CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.png)
set(html_pages "")
foreach(markdown README.md CHANGELOG.md ${html_doc_pages})
  string(REGEX REPLACE "\\.md$" ".html" html ${markdown})
  set(output ${PROJECT_BINARY_DIR}/html/${html})
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -D CMARK=${VQ5320_CMARK_GFM} -D INPUT=${PROJECT_SOURCE_DIR}/${markdown}
      -D OUTPUT=${output} -P ${PROJECT_SOURCE_DIR}/cmake/html_page.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/${markdown} ${PROJECT_SOURCE_DIR}/cmake/html_page.cmake
    COMMENT "HTML page ${html}"
    VERBATIM)
  list(APPEND html_pages ${output})
  get_filename_component(folder ${markdown} DIRECTORY)
  install(FILES ${output} DESTINATION ${html_destination}/${folder})
endforeach()
add_custom_target(vq5320_html_docs ALL DEPENDS ${html_pages})
install(FILES ${html_doc_pictures} DESTINATION ${html_destination}/docs)
