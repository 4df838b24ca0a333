#!/usr/bin/env bash
# The examples for running quendral unattended: the systemd units pass
# `systemd-analyze verify` (where it exists), and regenerate-page.sh, as the
# units and the crontab run it, is quiet when the page was made and prints
# what quendral said, failing, when it was not.
#   unattended_test.sh QUENDRAL SOURCE_DIR MAN_PAGE_GZ
set -euo pipefail
quendral=$1 source=$2 man_page=$3
examples=$source/examples
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

if command -v systemd-analyze >/dev/null; then
  # verify runs `man quendral(1)` for Documentation=: the built page serves.
  mkdir -p "$work/man/man1"
  cp "$man_page" "$work/man/man1/"
  MANPATH=$work/man systemd-analyze verify "$examples/unattended/quendral-page.service" \
    "$examples/unattended/quendral-page.timer" "$examples/unattended/quendral-page.path" \
    "$examples/unattended/quendral-page-failed.service" ||
    fail "systemd-analyze verify found faults"
  echo "the units pass systemd-analyze verify"
else
  echo "systemd-analyze is missing: the units were not verified"
fi

# As the units and the crontab start it: sh, a folder and a filespec.
grep -q '^ExecStart=/bin/sh /usr/local/bin/regenerate-page.sh ' \
  "$examples/unattended/quendral-page.service" || fail "the service runs the script otherwise"
grep -q ' sh /usr/local/bin/regenerate-page.sh ' "$examples/unattended/crontab" ||
  fail "the crontab runs the script otherwise"
cp -r "$examples" "$work/site"
rm -f "$work/site/downloads.html"
# The example lists a missing file on purpose: a site has none.
sed -i '/^quendral-0.99-win64.zip|/d' "$work/site/filespec.txt"
run() { (cd / && QUENDRAL=$quendral sh "$examples/unattended/regenerate-page.sh" "$@"); }

status=0
output=$(umask 077; run "$work/site" filespec.txt) || status=$?
[[ $status == 0 && -z "$output" ]] || fail "a good run said ($status): $output"
[[ -f "$work/site/downloads.html" ]] || fail "no page"
# A new page is readable by the web server, whatever umask cron had.
[[ $(stat -c %a "$work/site/downloads.html") == 644 ]] ||
  fail "the new page's mode is $(stat -c %a "$work/site/downloads.html")"

# A listed file that vanished is reported, though the page was made.
mv "$work/site/files/manual.txt" "$work/site/manual.txt.away"
status=0
output=$(run "$work/site" filespec.txt) || status=$?
[[ $status == 1 && "$output" == *"OI! This file doesn't exist - manual.txt"* ]] ||
  fail "a vanished file gave ($status): $output"
# Checked first: the page stays as it was, and the check's lines are told.
# (A page put in place is a new file: its inode tells it.)
before=$(stat -c %i "$work/site/downloads.html")
status=0
output=$(QUENDRAL_CHECK_FIRST=1 run "$work/site" filespec.txt) || status=$?
[[ $status == 1 && "$output" == *"OI! This file doesn't exist - manual.txt"* ]] ||
  fail "a checked run with a vanished file gave ($status): $output"
[[ "$output" == *"the check failed, so nothing was published: the page is as it was" ]] ||
  fail "a checked run that published nothing did not end saying so: $output"
[[ $(stat -c %i "$work/site/downloads.html") == "$before" ]] || fail "a failed check let the page be replaced"
mv "$work/site/manual.txt.away" "$work/site/files/manual.txt"
status=0
output=$(QUENDRAL_CHECK_FIRST=1 run "$work/site" filespec.txt) || status=$?
[[ $status == 0 && -z "$output" ]] || fail "a clean checked run said ($status): $output"

status=0
output=$(run "$work/site" missing.txt) || status=$?
[[ $status == 1 ]] || fail "a missing filespec gave status $status"
[[ "$output" == *'Error in "missing.txt" file?'* && "$output" == *'quendral: filespec "missing.txt" not found'* ]] ||
  fail "a missing filespec printed: $output"
# An upload's warning is printed (for the journal) and fails nothing; a
# diagnostic beside it still does. A stand-in for quendral says them.
stand_in=$work/stand-in.sh
printf '%s\n' '#!/bin/sh' \
  'echo "quendral: warning: cannot open unlisted file \"files/x.zip\": Permission denied; it is left out of the page" >&2' \
  '[ -n "$ALSO" ] && echo "quendral: $ALSO" >&2' \
  'printf "Filespec parsed OK\r\n"' >"$stand_in"
chmod +x "$stand_in"
status=0
output=$(cd / && QUENDRAL=$stand_in sh "$examples/unattended/regenerate-page.sh" "$work/site") ||
  status=$?
[[ $status == 0 && "$output" == "quendral: warning: cannot open unlisted file"* &&
  "$output" != *"Filespec parsed OK"* ]] || fail "a run with a warning gave ($status): $output"
status=0
output=$(cd / && ALSO="target folder holds no files" QUENDRAL=$stand_in \
  sh "$examples/unattended/regenerate-page.sh" "$work/site") || status=$?
[[ $status == 1 && "$output" == *"holds no files"* ]] ||
  fail "a warning hid a diagnostic ($status): $output"
echo "regenerate-page.sh is quiet on success, prints warnings, and tells a failure"
