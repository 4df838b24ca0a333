#!/usr/bin/env bash
# The static program's tarball: its folder and files, a program that needs
# no library, and a run of it inside an empty root that holds nothing but
# the program and the example (no libraries, no locales, no /proc), with
# checksums made by the libcrypto linked into it.
#   static_test.sh TARBALL (quendral-VERSION-x86_64-linux.tar.gz)
set -euo pipefail
tarball=$1
version=$(basename "$tarball" | sed 's/^quendral-\(.*\)-x86_64-linux\.tar\.gz$/\1/')
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

top=quendral-$version-x86_64-linux
tar -xzf "$tarball" -C "$work"
for path in bin/quendral share/man/man1/quendral.1.gz share/doc/quendral/README \
            share/doc/quendral/copyright share/doc/quendral/examples/filespec.txt \
            share/doc/quendral/examples/unattended/quendral-page.service LICENSE \
            share/bash-completion/completions/quendral; do
  [[ -e "$work/$top/$path" ]] || fail "$path not in $tarball"
done
[[ $(tar -tzf "$tarball" | cut -d/ -f1 | sort -u) == "$top" ]] || fail "not one folder $top"
program=$work/$top/bin/quendral
if ldd "$program" >/dev/null 2>&1; then fail "the program needs libraries: $(ldd "$program")"; fi

root=$work/root
mkdir "$root"
cp "$program" "$root/quendral"
cp -r "$work/$top/share/doc/quendral/examples/." "$root/"
sed -i 's/^\[options\]/[options]\nchecksums=SHA256SUMS/' "$root/filespec.txt"
if [[ $(id -u) == 0 ]]; then
  enter=(chroot "$root")
elif unshare -r true 2>/dev/null; then
  enter=(unshare -r chroot "$root")
else
  echo "skipped: an empty root needs root or user namespaces"
  exit 0
fi
output=$(env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "${enter[@]}" /quendral filespec.txt) || fail "the run in an empty root failed: $output"
[[ "$output" == *$'Filespec parsed OK\r' ]] || fail "in an empty root it printed: $output"
grep -q 'class="sectionheader"' "$root/downloads.html" || fail "no page in the empty root"
# No locale reached: the C locale's month names.
grep -qE '[0-9]+/(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)/[0-9]{4}' "$root/downloads.html" ||
  fail "no date label in the C locale's form"
(cd "$root/files" && sha256sum --quiet -c ../SHA256SUMS) || fail "the sums made in the empty root"
echo "the static program ran in an empty root: page, C locale dates, checksums"
