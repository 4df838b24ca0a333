#!/usr/bin/env bash
# Makes the Windows zip with CPack, unpacks it and runs the quendral.exe in
# it on the example that comes with it.
#   zip_test.sh BUILD_DIR VERSION EMULATOR...
set -euo pipefail
build=$1 version=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*"; exit 1; }

(cd "$build" && cpack -G ZIP -B "$work/package" >/dev/null)
zip="$work/package/quendral-$version-win64.zip"
[[ -f "$zip" ]] || fail "no $zip: $(ls "$work/package")"
top="quendral-$version-win64"
listing=$(unzip -Z1 "$zip")
for entry in quendral.exe README.txt LICENSE.txt examples/filespec.txt examples/template.htm \
             examples/files/quendral-1.00-src.tar.gz; do
  grep -qx "$top/$entry" <<<"$listing" || fail "$entry missing from the zip:"$'\n'"$listing"
done
unzip -q "$zip" -d "$work/unpacked"
# Text files as Windows tools expect them: every line ended by CR LF.
for text in README.txt LICENSE.txt examples/filespec.txt examples/template.htm; do
  file="$work/unpacked/$top/$text"
  lines=$(grep -c '' "$file")
  crlf=$(grep -c $'\r$' "$file" || true)
  [[ "$lines" -gt 0 && "$lines" == "$crlf" ]] || fail "$text: $crlf of $lines lines end in CR LF"
done
grep -q 'Quick start' "$work/unpacked/$top/README.txt" || fail "README.txt has no quick start"
# The keys and ways a Windows webmaster needs, as the Linux guide has them.
for said in unlisted= unlisted_order= unlisted_ignore= unlisted_min_age= checksums= \
  checksums_cache= --check Get-FileHash 'schtasks /Create'; do
  grep -qF -- "$said" "$work/unpacked/$top/README.txt" || fail "README.txt does not tell $said"
done
output=$(cd "$work/unpacked/$top/examples" && "$@" ../quendral.exe filespec.txt)
[[ "$output" == *$'Filespec parsed OK\r' ]] || fail "quendral.exe printed: $output"
grep -q 'class="sectionheader"' "$work/unpacked/$top/examples/downloads.html" || fail "no page"
echo "$top.zip unpacked, and its quendral.exe made the example page"
