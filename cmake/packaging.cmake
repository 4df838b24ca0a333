# Installing and packaging: a Debian package on Linux, a zip on Windows.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME quendral)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quendral developers <quendral@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "builds an HTML downloads page from a filespec and a template")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # quendral-VERSION-win64.zip: the program, a Windows README, the licence
  # and the example, in one folder of that name. Text files have CR LF line
  # ends and a .txt name, as Windows tools expect.
  set(QUENDRAL_VERSION ${PROJECT_VERSION})
  set(windows_text ${CMAKE_BINARY_DIR}/windows-text)
  configure_file(packaging/README.windows.txt.in ${windows_text}/README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(LICENSE ${windows_text}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  foreach(text filespec.txt template.htm files/CHANGES.txt files/manual.txt
               files/sample-filespec.txt)
    configure_file(examples/${text} ${windows_text}/examples/${text} @ONLY NEWLINE_STYLE CRLF)
  endforeach()
  install(TARGETS quendral RUNTIME DESTINATION .)
  install(FILES ${windows_text}/README.txt ${windows_text}/LICENSE.txt DESTINATION .)
  install(DIRECTORY ${windows_text}/examples/ DESTINATION examples)
  install(FILES examples/files/quendral-1.00-src.tar.gz examples/files/quendral-1.00-win64.zip
          DESTINATION examples/files)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME quendral-${PROJECT_VERSION}-win64)
  include(CPack)
  return()
endif()

# Debian ships manual pages and changelogs compressed, without name or time
# stamp in the gzip header, so that builds are reproducible.
find_program(QUENDRAL_GZIP gzip REQUIRED)
set(generated ${CMAKE_BINARY_DIR}/generated)
add_custom_command(OUTPUT ${generated}/quendral.1.gz ${generated}/changelog.gz
                   COMMAND ${QUENDRAL_GZIP} -9 -n -k -f ${generated}/quendral.1
                   COMMAND ${QUENDRAL_GZIP} -9 -n -k -f ${generated}/changelog
                   DEPENDS ${generated}/quendral.1 ${generated}/changelog
                   VERBATIM)
add_custom_target(compressed-docs ALL DEPENDS ${generated}/quendral.1.gz ${generated}/changelog.gz)

install(TARGETS quendral RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${generated}/quendral.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/copyright ${generated}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES packaging/README DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(CPACK_GENERATOR DEB)
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "Quendral reads a filespec naming an HTML template, the page to write and the\n"
       "folder of the listed files, and writes one page with a table row for every\n"
       "listed file: a link, its size, the day it last changed and a description.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)
