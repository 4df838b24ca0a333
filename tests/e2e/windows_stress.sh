#!/usr/bin/env bash
# Runs the Windows build many times on sections long enough for its worker
# threads, each run with a time limit, and checks every page against the
# native build's page of the same input: a lost wake-up shows as a hang.
#   windows_stress.sh NATIVE WINDOWS_EXE RUNS EMULATOR...
set -euo pipefail
native=$1 exe=$2 runs=$3
shift 3
source "$(dirname "$0")/windows_script.sh"

# A folder of `count` listed files, every seventh missing, sizes that give
# each kind of label.
make_case() {
  local dir=$work/$1 count=$2 i
  mkdir -p "$dir/files"
  {
    printf '[options]\r\ntemplate=template.htm\r\npage=page.htm\r\ntargetdir=files\r\nserverdir=dl\r\n'
    printf '[files]\r\nSection of %d\r\n' "$count"
    for ((i = 0; i < count; i++)); do printf 'file-%05d.zip|number %d\r\n' "$i" "$i"; done
  } >"$dir/filespec.txt"
  printf '<table>\r\n****1\r\n</table>\r\n' >"$dir/template.htm"
  for ((i = 0; i < count; i++)); do
    ((i % 7 == 3)) && continue
    head -c $((i * 37 % 20000)) /dev/zero >"$dir/files/$(printf 'file-%05d.zip' "$i")"
  done
  (cd "$dir" && "$native" filespec.txt >native.out) || fail "native run in $1"
  mv "$dir/page.htm" "$dir/native.htm"
}

wine_errors=0
for count in 2000 64; do
  make_case "n$count" "$count"
  dir=$work/n$count
  for ((run = 1; run <= runs; run++)); do
    status=0
    (cd "$dir" && timeout 60 "$@" "$exe" filespec.txt >windows.out 2>windows.err) || status=$?
    ((status != 124)) || fail "run $run of $count entries did not end within 60 s"
    # Now and then the Wine server drops a client as the process ends
    # ("wine client error: ... Connection reset by peer"): Wine's, not the
    # program's. Such a run is run again, a few times in all at most.
    if ((status != 0)) && grep -q '^wine client error' "$dir/windows.err" && ((wine_errors < 3)); then
      echo "run $run of $count entries: $(head -1 "$dir/windows.err"); run again"
      wine_errors=$((wine_errors + 1))
      run=$((run - 1))
      continue
    fi
    ((status == 0)) ||
      fail "run $run of $count entries ended with status $status: $(cat "$dir/windows.err")" \
        "$(tail -5 "$dir/windows.out")"
    cmp -s "$dir/native.out" "$dir/windows.out" || fail "run $run of $count entries: console differs"
    cmp -s "$dir/native.htm" "$dir/page.htm" || fail "run $run of $count entries: page differs"
  done
  echo "$runs runs of $count entries: every page and console the native build's"
done
