#!/usr/bin/env bash
# Installs the program two ways and runs the installed binary on the example:
# `cmake --install` into a scratch prefix, and the .deb made by CPack
# unpacked into a scratch root. Checks the package's fields and the man page.
#   package_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1 source=$2 version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*"; exit 1; }

run_example() {  # run_example BINARY: the example's page made by BINARY
  rm -rf "$work/example" && cp -r "$source/examples" "$work/example"
  local output
  output=$(cd "$work/example" && "$1" filespec.txt)
  [[ "$output" == *$'Filespec parsed OK\r' ]] || fail "$1 printed: $output"
  grep -q 'class="sectionheader"' "$work/example/downloads.html" || fail "no page from $1"
}

check_man_page() {  # check_man_page FILE
  local warnings
  warnings=$(MANWIDTH=80 man --warnings=w -l "$1" 2>&1 >/dev/null) || fail "man -l $1 failed"
  [[ -z "$warnings" ]] || fail "man page warnings: $warnings"
  MANWIDTH=80 man -l "$1" | grep -q 'EXIT STATUS' || fail "man page lacks EXIT STATUS"
}

# cmake --install
cmake --install "$build" --prefix "$work/prefix" >/dev/null
[[ -x "$work/prefix/bin/quendral" ]] || fail "bin/quendral not installed"
check_man_page "$work/prefix/share/man/man1/quendral.1"
run_example "$work/prefix/bin/quendral"

# The Debian package
(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null)
deb=$(ls "$work"/package/*.deb)
[[ "$(dpkg-deb -f "$deb" Package)" == quendral ]] || fail "package name"
[[ "$(dpkg-deb -f "$deb" Version)" == "$version" ]] || fail "version $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
[[ "$depends" == *libc6* ]] || fail "dependencies not computed: '$depends'"
description=$(dpkg-deb -f "$deb" Description)
[[ "$description" == *"downloads page"* && "$description" != *";"* ]] || fail "description: $description"
dpkg -x "$deb" "$work/root"
check_man_page "$work/root/usr/share/man/man1/quendral.1"
run_example "$work/root/usr/bin/quendral"
echo "installed and packaged quendral $version (Depends: $depends) ran the example"
