#!/usr/bin/env bash
# Installs the program two ways and runs the installed binary on the example:
# `cmake --install` into a scratch prefix, and the .deb made by CPack
# unpacked into a scratch root. Checks the package's fields, its documents,
# the manual page and, where lintian is installed, that lintian finds nothing.
#   package_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1 source=$2 version=$3
# shellcheck source=scratch.sh
source "$(dirname "$0")/scratch.sh"

run_example() {  # run_example BINARY EXAMPLES: the example's page made by BINARY
  rm -rf "$work/example" && cp -r "$2" "$work/example"
  local output
  output=$(cd "$work/example" && "$1" filespec.txt)
  [[ "$output" == *$'Filespec parsed OK\r' ]] || fail "$1 printed: $output"
  grep -q 'class="sectionheader"' "$work/example/downloads.html" || fail "no page from $1"
}

check_installed() {  # check_installed ROOT: the files every install has
  local doc=$1/share/doc/quendral
  [[ -x "$1/bin/quendral" ]] || fail "bin/quendral not installed in $1"
  gzip -t "$1/share/man/man1/quendral.1.gz" || fail "no compressed manual page in $1"
  local warnings
  warnings=$(MANWIDTH=80 man --warnings=w -l "$1/share/man/man1/quendral.1.gz" 2>&1 >/dev/null) ||
    fail "man -l failed"
  [[ -z "$warnings" ]] || fail "man page warnings: $warnings"
  MANWIDTH=80 man -l "$1/share/man/man1/quendral.1.gz" | grep -q 'EXIT STATUS' ||
    fail "man page lacks EXIT STATUS"
  grep -q '^License: Expat' "$doc/copyright" || fail "no machine-readable copyright file"
  grep -q 'quendral filespec.txt' "$doc/README" || fail "no user README in $doc"
  zcat "$doc/changelog.gz" | head -1 | grep -q "^quendral ($version)" || fail "changelog"
  tar -tzf "$doc/examples/files/quendral-1.00-src.tar.gz" >/dev/null || fail "example tar.gz"
  bash "$source/tests/package/completion_test.sh" "$1/share/bash-completion/completions/quendral" \
    >/dev/null || fail "the installed bash completion"
  run_example "$1/bin/quendral" "$doc/examples"
}

# cmake --install
cmake --install "$build" --prefix "$work/prefix" >/dev/null
check_installed "$work/prefix"

# The Debian package
(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null)
deb=$(ls "$work"/package/*.deb)
[[ "$(dpkg-deb -f "$deb" Package)" == quendral ]] || fail "package name"
[[ "$(dpkg-deb -f "$deb" Version)" == "$version" ]] || fail "version $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
[[ "$depends" == *libc6* && "$depends" == *libstdc++6* && "$depends" == *libssl3* ]] ||
  fail "dependencies not computed, or the C++ runtime linked in: '$depends'"
description=$(dpkg-deb -f "$deb" Description)
[[ "$description" == *"downloads page"* && "$description" != *";"* ]] || fail "description: $description"
dpkg -x "$deb" "$work/root"
check_installed "$work/root/usr"

if command -v lintian >/dev/null; then
  as_root=()
  [[ $(id -u) == 0 ]] && as_root=(--allow-root)  # CI runs as root
  findings=$(lintian "${as_root[@]}" --fail-on error,warning "$deb" 2>&1) ||
    fail "lintian: $findings"
  [[ -z "$findings" ]] || fail "lintian: $findings"
  # Pedantic and informational tags too: none is expected.
  findings=$(lintian "${as_root[@]}" --pedantic --info --fail-on error,warning,info,pedantic \
             "$deb" 2>&1) || fail "lintian --pedantic: $findings"
  echo "lintian, pedantic included, found nothing"
else
  echo "lintian not installed: package not linted"
fi
echo "installed and packaged quendral $version (Depends: $depends) ran the example"
