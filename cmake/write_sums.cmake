# Run by cpack after each generator (CPACK_POST_BUILD_SCRIPTS), before it
# copies its packages into the package folder: SHA256SUMS there, in
# sha256sum's format and sorted by name, over the packages this generator
# made (CPACK_PACKAGE_FILES), those that other generators' runs left in the
# folder and the static program's tarball, so that `sha256sum -c
# SHA256SUMS` checks every one.
set(folder "${CPACK_PACKAGE_DIRECTORY}")
set(sums "${folder}/SHA256SUMS")
set(names "")
if(EXISTS "${sums}")
  file(STRINGS "${sums}" old_lines)
  foreach(line IN LISTS old_lines)
    string(SUBSTRING "${line}" 66 -1 name)
    if(EXISTS "${folder}/${name}")
      string(SUBSTRING "${line}" 0 64 "digest_${name}")
      list(APPEND names "${name}")
    endif()
  endforeach()
endif()
# The static program's tarball, which the build made beside them.
file(GLOB tarballs LIST_DIRECTORIES false RELATIVE "${folder}" "${folder}/quendral-*-linux.tar.gz")
foreach(name IN LISTS tarballs)
  file(SHA256 "${folder}/${name}" "digest_${name}")
  list(APPEND names "${name}")
endforeach()
foreach(made IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${made}" NAME)
  file(SHA256 "${made}" "digest_${name}")
  list(APPEND names "${name}")
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)
set(lines "")
foreach(name IN LISTS names)
  string(APPEND lines "${digest_${name}}  ${name}\n")
endforeach()
file(WRITE "${sums}" "${lines}")
