#!/usr/bin/env bash
# Installs with `cmake --install` into a scratch prefix that already holds
# empty folders of the names the install uses, then runs the README's
# removal lines as they stand: the prefix must be as it was before, the
# folders that were there included.
#   removal_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d)
kept=()
for list in install_manifest.txt install_folders.txt; do
  [[ -f "$build/$list" ]] && cp "$build/$list" "$work/$list.kept" && kept+=("$list")
done
restore() {
  for list in install_manifest.txt install_folders.txt; do
    if [[ -f "$work/$list.kept" ]]; then cp "$work/$list.kept" "$build/$list"; else rm -f "$build/$list"; fi
  done
  rm -rf "$work"
}
trap restore EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The lines under <!-- removal --> in the README, between the fences.
removal=$(awk '/^<!-- removal -->$/ {found = 1; next}
               found && /^```$/ {if (inside) exit; inside = 1; next}
               inside {print}' "$source/README.md")
[[ -n "$removal" ]] || fail "README.md shows no block marked <!-- removal -->"

prefix=$work/prefix
mkdir -p "$prefix/bin" "$prefix/share/man/man1" "$prefix/share/doc" "$prefix/lib"
(cd "$prefix" && find . | sort) >"$work/before.txt"
cmake --install "$build" --prefix "$prefix" --strip >/dev/null
[[ -x "$prefix/bin/quendral" ]] || fail "nothing installed"
# --help names the guide and the manual where this install put them.
help=$("$prefix/bin/quendral" --help)
[[ "$help" == *"The guide: $prefix/share/doc/quendral/README"* &&
   "$help" == *"man -l $prefix/share/man/man1/quendral.1.gz"* ]] ||
  fail "--help does not name the install's prefix: $help"
# The README's lines name build/example, the folder the example is built in.
mkdir -p "$work/cwd/build"
ln -s "$(cd "$build" && pwd)" "$work/cwd/build/example"
(cd "$work/cwd" && bash -euo pipefail -c "$removal") >/dev/null
(cd "$prefix" && find . | sort) >"$work/after.txt"
diff "$work/before.txt" "$work/after.txt" >"$work/diff.txt" ||
  fail "the prefix differs from before the install:"$'\n'"$(cat "$work/diff.txt")"
echo "the README's removal lines took what the install made, and no folder that was there"
