#!/bin/sh
# Makes the downloads page from cron or a systemd timer: prints nothing when
# the page was written and quendral said nothing but "Filespec parsed OK"
# (and its warnings, which it prints and which fail nothing), else all it
# printed (a listed file that is gone, a diagnostic, a failure), and then
# exits 1, so that cron mails, and systemd records as failed, only what
# needs reading.
#   regenerate-page.sh FOLDER [FILESPEC]   (FILESPEC relative to FOLDER)
# Set QUENDRAL to run another quendral than the one on the PATH, and
# QUENDRAL_CHECK_FIRST=1 to publish only a clean page: quendral --check runs
# first, and where it is not clean the page stays as it was (old, while a
# listed file is missing) and what the check said is printed.
folder=${1:?usage: regenerate-page.sh FOLDER [FILESPEC]}
filespec=${2:-filespec.txt}
cd "$folder" || exit 1
# Paths in the filespec are relative to the current folder; a new page is
# made under the umask: 022 makes it readable by the web server.
umask 022
# Warnings ("quendral: warning: ..."): an upload's fault, which nobody who
# runs the site can mend (a file another account saved unreadable, one that
# kept changing). They are printed, for the journal, but fail nothing.
warning='quendral: warning: '
if [ "${QUENDRAL_CHECK_FIRST:-0}" = 1 ]; then
  if ! output=$("${QUENDRAL:-quendral}" --check "$filespec" 2>&1); then
    printf '%s\n' "$output"
    echo "regenerate-page.sh: the check failed, so nothing was published: the page is as it was"
    exit 1
  fi
fi
output=$("${QUENDRAL:-quendral}" "$filespec" 2>&1)
status=$?
said=$(printf '%s\n' "$output" | tr -d '\r' | grep -v "^$warning" | grep -vx 'Filespec parsed OK')
if [ "$status" -eq 0 ] && [ -z "$said" ] &&
  printf '%s\n' "$output" | tr -d '\r' | grep -qx 'Filespec parsed OK'; then
  printf '%s\n' "$output" | tr -d '\r' | grep "^$warning"
  exit 0
fi
printf '%s\n' "$output"
exit 1
