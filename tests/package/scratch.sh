# Sourced by the package tests: a scratch folder in $work, removed at exit,
# and the build folder's install_manifest.txt kept as it was (packaging
# rewrites it, and a user's own `cmake --install` left it there to remove
# what it installed); fail() ends a test with its reason.
#   build=BUILD_DIR; source scratch.sh
work=$(mktemp -d)
manifest="$build/install_manifest.txt"
[[ -f "$manifest" ]] && cp "$manifest" "$work/manifest.kept"
restore() {
  if [[ -f "$work/manifest.kept" ]]; then cp "$work/manifest.kept" "$manifest"; else rm -f "$manifest"; fi
  rm -rf "$work"
}
trap restore EXIT
fail() { echo "FAIL: $*"; exit 1; }
