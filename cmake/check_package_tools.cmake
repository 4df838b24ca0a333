# Run by cpack before it makes the Debian package.
find_program(dpkg_shlibdeps dpkg-shlibdeps)
if(NOT dpkg_shlibdeps)
  message(FATAL_ERROR "dpkg-shlibdeps was not found: install the Debian package dpkg-dev "
                      "(it finds the package's dependencies; without it the package would "
                      "declare none)")
endif()
