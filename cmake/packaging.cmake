# Installing and packaging: a Debian package on Linux, a zip on Windows.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME quendral)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quendral developers <quendral@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "builds an HTML downloads page from a filespec and a template")
set(CPACK_STRIP_FILES ON)

# Archive times from the last commit (SOURCE_DATE_EPOCH), so that two
# builds of one commit give the same package bytes, wherever and whenever
# they are made. A build outside a git checkout keeps a caller's own
# SOURCE_DATE_EPOCH, or the packager's clock.
find_package(Git QUIET)
set(QUENDRAL_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
if(GIT_FOUND AND QUENDRAL_SOURCE_DATE_EPOCH STREQUAL "")
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE QUENDRAL_SOURCE_DATE_EPOCH
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
configure_file(cmake/cpack_project_config.cmake.in ${CMAKE_BINARY_DIR}/cpack_project_config.cmake
               @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/cpack_project_config.cmake)
# SHA256SUMS over the packages made, beside them.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/write_sums.cmake)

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

if(QUENDRAL_STATIC_TARBALL)
  set(static_tarball ${CMAKE_BINARY_DIR}/quendral-${PROJECT_VERSION}-x86_64-linux.tar.gz)
  add_custom_command(OUTPUT ${static_tarball}
                     COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DBUILD=${CMAKE_BINARY_DIR}
                             -DPROGRAM=$<TARGET_FILE:quendral-static> -DVERSION=${PROJECT_VERSION}
                             -DEPOCH=${QUENDRAL_SOURCE_DATE_EPOCH}
                             -P ${PROJECT_SOURCE_DIR}/cmake/static_tarball.cmake
                     DEPENDS quendral-static ${generated}/quendral.1.gz ${generated}/changelog.gz
                             ${PROJECT_SOURCE_DIR}/cmake/static_tarball.cmake
                     VERBATIM)
  add_custom_target(static-tarball ALL DEPENDS ${static_tarball})
endif()

# Before anything is installed: the folders the install is about to make,
# in install_folders.txt beside install_manifest.txt, so that removing
# takes those and no folder that was there before (README.md).
set(install_folders ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1
                    ${CMAKE_INSTALL_DOCDIR}/examples
                    ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
file(GLOB_RECURSE example_entries LIST_DIRECTORIES true RELATIVE ${PROJECT_SOURCE_DIR}/examples
     ${PROJECT_SOURCE_DIR}/examples/*)
foreach(entry IN LISTS example_entries)
  if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/examples/${entry})
    list(APPEND install_folders ${CMAKE_INSTALL_DOCDIR}/examples/${entry})
  endif()
endforeach()
string(CONFIGURE [[
  set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  set(made "")
  foreach(folder @install_folders@)
    set(path "${root}/${folder}")
    while(NOT EXISTS "${path}" AND NOT path STREQUAL root)
      list(APPEND made "${path}")
      get_filename_component(path "${path}" DIRECTORY)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES made)
  list(JOIN made "\n" lines)
  if(made)
    string(APPEND lines "\n")
  endif()
  file(WRITE "@CMAKE_BINARY_DIR@/install_folders.txt" "${lines}")
]] record_folders @ONLY)
install(CODE "${record_folders}")
install(TARGETS quendral RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${generated}/quendral.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/copyright ${generated}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES packaging/README DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
# Where bash-completion looks for a command's completion, by its name.
install(FILES packaging/quendral.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME quendral)

set(CPACK_GENERATOR DEB)
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "Quendral reads a filespec naming an HTML template, the page to write and the\n"
       "folder of the listed files, and writes one page with a table row for every\n"
       "listed file: a link, its size, the day it last changed and a description.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The package's Depends come from dpkg-shlibdeps; without it the package
# would claim none, so packaging stops first.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcrypto is loaded only by a run that makes checksums, so dpkg-shlibdeps
# does not see it: named here, beside what it finds.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl3")
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/check_package_tools.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

# The RPM, for Fedora, RHEL, Rocky and openSUSE: the same files. Its
# dependencies on the C and C++ runtimes come from rpmbuild's own scan;
# libcrypto, loaded only by a run that makes checksums, is named by its
# soname, which every such distribution's OpenSSL package provides.
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_GROUP "Applications/Internet")
set(CPACK_RPM_PACKAGE_URL "https://example.org/quendral")
set(CPACK_RPM_PACKAGE_VENDOR "The Quendral developers")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_PACKAGE_AUTOREQ ON)
set(CPACK_RPM_PACKAGE_REQUIRES "libcrypto.so.3()(64bit)")
# Folders that the system's own packages own are not claimed.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/bash-completion /usr/share/bash-completion/completions /usr/share/man
    /usr/share/man/man1)
set(CPACK_RPM_PACKAGE_SUMMARY "Builds an HTML downloads page from a filespec and a template")
set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_SOURCE_DIR}/packaging/rpm-changelog)
# Two builds of one commit give the same bytes: times from SOURCE_DATE_EPOCH,
# and no build host or build time of its own.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${CPACK_PACKAGE_CONTACT}
%define _buildhost reproducible
%define clamp_mtime_to_source_date_epoch 1
%define use_source_date_epoch_as_buildtime 1
%define source_date_epoch_from_changelog 0
%define _build_id_links none")
include(CPack)
