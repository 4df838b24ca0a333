#!/usr/bin/env bash
# Starts the Windows build several times at once on one page, half of the
# runs with one filespec and half with another, round after round: every
# run must succeed, the page must be exactly one run's page, and nothing may
# be left beside it.
#   windows_overlap.sh NATIVE WINDOWS_EXE ROUNDS EMULATOR...
set -euo pipefail
native=$1 exe=$2 rounds=$3
shift 3
source "$(dirname "$0")/windows_script.sh"

mkdir -p "$work/files" "$work/out"
for name in a b; do
  {
    printf '[options]\r\ntemplate=template.htm\r\npage=out\\page.htm\r\ntargetdir=files\r\n'
    printf 'serverdir=dl\r\n[files]\r\nFiles of %s\r\n' "$name"
    for ((i = 0; i < 2000; i++)); do printf 'f%04d.zip|%s number %d\r\n' "$i" "$name" "$i"; done
  } >"$work/$name.txt"
done
for ((i = 0; i < 2000; i++)); do : >"$work/files/f$(printf '%04d' "$i").zip"; done
printf '<table>\r\n****1\r\n</table>\r\n' >"$work/template.htm"
for name in a b; do
  sed 's/^page=out\\page.htm/page=out\/page.htm/' "$work/$name.txt" >"$work/native-$name.txt"
  (cd "$work" && "$native" "native-$name.txt" >/dev/null) || fail "native run of $name"
  mv "$work/out/page.htm" "$work/page-$name.htm"
done

for ((round = 1; round <= rounds; round++)); do
  pids=()
  for run in 1 2 3 4 5 6; do
    name=$([[ $((run % 2)) == 1 ]] && echo a || echo b)
    (cd "$work" && exec timeout 120 "$@" "$exe" "$name.txt" >"run$run.out" 2>"run$run.err") &
    pids+=($!)
  done
  for run in 1 2 3 4 5 6; do
    status=0
    wait "${pids[$((run - 1))]}" || status=$?
    ((status == 0)) || fail "round $round, run $run ended with status $status:" \
      "$(tail -3 "$work/run$run.out")" "$(head -3 "$work/run$run.err")"
    [[ "$(tail -1 "$work/run$run.out")" == $'Filespec parsed OK\r' ]] ||
      fail "round $round, run $run: $(tail -3 "$work/run$run.out")"
  done
  cmp -s "$work/out/page.htm" "$work/page-a.htm" || cmp -s "$work/out/page.htm" "$work/page-b.htm" ||
    fail "round $round: the page is neither run's"
  left=$(ls -A "$work/out" | grep -v '^page.htm$' || true)
  [[ -z "$left" ]] || fail "round $round: left beside the page: $left"
done
echo "$rounds rounds of 6 overlapping runs: every run succeeded, one run's page, nothing left"
