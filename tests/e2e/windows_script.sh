# What the Windows scripts share, sourced once they have read the native
# build's path into $native: skipped without a native build to compare
# with, a scratch folder $work removed at the end, and fail.
if [[ ! -x "$native" ]]; then
  echo "skipped: no native build at '$native' (run the test workflow first)"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
