# Run by cpack before it makes each package.
if(CPACK_GENERATOR STREQUAL "RPM")
  find_program(rpmbuild rpmbuild)
  if(NOT rpmbuild)
    message(FATAL_ERROR "rpmbuild was not found: install the Debian package rpm (it builds the "
                        "RPM beside the Debian package)")
  endif()
  return()
endif()
find_program(dpkg_shlibdeps dpkg-shlibdeps)
if(NOT dpkg_shlibdeps)
  message(FATAL_ERROR "dpkg-shlibdeps was not found: install the Debian package dpkg-dev "
                      "(it finds the package's dependencies; without it the package would "
                      "declare none)")
endif()
