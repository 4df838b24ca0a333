# Makes quendral-VERSION-x86_64-linux.tar.gz: one folder of that name with
# the static program and what the packages hold beside it, laid out as
# they lay it out under /usr. The same bytes from two builds of one
# commit: names sorted, times from SOURCE_DATE_EPOCH, owner root, gzip
# without name or time.
#   cmake -DSOURCE=... -DBUILD=... -DPROGRAM=... -DVERSION=... -DEPOCH=... -P static_tarball.cmake
set(name quendral-${VERSION}-x86_64-linux)
if(EPOCH STREQUAL "")
  set(EPOCH 0)  # no commit to take a time from
endif()
set(stage ${BUILD}/static-stage)
set(top ${stage}/${name})
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${top}/bin ${top}/share/man/man1 ${top}/share/doc/quendral
     ${top}/share/bash-completion/completions)
file(COPY_FILE ${PROGRAM} ${top}/bin/quendral)
file(COPY_FILE ${BUILD}/generated/quendral.1.gz ${top}/share/man/man1/quendral.1.gz)
file(COPY_FILE ${SOURCE}/packaging/README ${top}/share/doc/quendral/README)
file(COPY_FILE ${SOURCE}/packaging/copyright ${top}/share/doc/quendral/copyright)
file(COPY_FILE ${BUILD}/generated/changelog.gz ${top}/share/doc/quendral/changelog.gz)
file(COPY_FILE ${SOURCE}/LICENSE ${top}/LICENSE)
file(COPY_FILE ${SOURCE}/packaging/quendral.bash ${top}/share/bash-completion/completions/quendral)
file(COPY ${SOURCE}/examples/ DESTINATION ${top}/share/doc/quendral/examples)
execute_process(COMMAND chmod -R u=rwX,go=rX ${top} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND chmod 0755 ${top}/bin/quendral COMMAND_ERROR_IS_FATAL ANY)
execute_process(
  COMMAND tar --sort=name --mtime=@${EPOCH} --owner=0 --group=0 --numeric-owner
          --format=gnu -C ${stage} -cf ${BUILD}/${name}.tar ${name}
  COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE ${BUILD}/${name}.tar.gz)
execute_process(COMMAND gzip -9 -n -f ${BUILD}/${name}.tar COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE ${stage})
