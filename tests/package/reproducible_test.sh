#!/usr/bin/env bash
# Builds the packages of the last commit twice, from two clones in different
# folders, some seconds apart, and checks that the two .deb files, the two
# RPMs where rpmbuild is installed, the static program's tarballs, their
# SHA256SUMS, and, where MinGW-w64 is installed, the two Windows zips and
# theirs are byte-identical; then the sums check out, and the static
# program runs in an empty root (static_test.sh).
#   reproducible_test.sh SOURCE_DIR
set -euo pipefail
source=$1
if ! git -C "$source" rev-parse --git-dir >/dev/null 2>&1; then
  echo "skipped: $source is no git checkout"
  exit 0
fi
for tool in dpkg-shlibdeps ninja; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 0; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

explain() {  # explain A B: what differs inside two archives, so a rare miss can be read from the log
  local a=$1 b=$2 x=$work/explain
  rm -rf "$x" && mkdir -p "$x/a" "$x/b"
  case $a in
    *.tar.gz)
      diff <(tar tvzf "$a" --full-time) <(tar tvzf "$b" --full-time) || true
      tar xzf "$a" -C "$x/a" && tar xzf "$b" -C "$x/b" && diff -r "$x/a" "$x/b" || true ;;
    *.deb)
      diff <(ar tv "$a") <(ar tv "$b") || true
      diff <(dpkg-deb -c "$a") <(dpkg-deb -c "$b") || true
      dpkg-deb -R "$a" "$x/a/r" && dpkg-deb -R "$b" "$x/b/r" && diff -r "$x/a" "$x/b" || true ;;
    *.zip) diff <(unzip -lv "$a") <(unzip -lv "$b") || true ;;
  esac
}

windows=false
command -v x86_64-w64-mingw32-g++ >/dev/null && windows=true
generators=DEB rpm=false
command -v rpmbuild >/dev/null && generators="DEB;RPM" rpm=true

build() {  # build NAME: the packages of a fresh clone in $work/NAME
  local clone=$work/$1
  git clone --quiet --no-hardlinks "$source" "$clone"
  cmake -S "$clone" -B "$clone/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQUENDRAL_BUILD_TESTS=OFF -DQUENDRAL_STATIC_TARBALL=ON >/dev/null
  cmake --build "$clone/build" >/dev/null
  (cd "$clone/build" && cpack -G "$generators" >/dev/null)
  if $windows; then
    cmake -S "$clone" -B "$clone/windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$clone/cmake/mingw-w64-x86_64.cmake" -DQUENDRAL_BUILD_TESTS=OFF >/dev/null
    cmake --build "$clone/windows" >/dev/null
    (cd "$clone/windows" && cpack -G ZIP >/dev/null)
  fi
}

build first
sleep 2  # another second on every clock the packages could take a time from
build second
for package in build/quendral_*_amd64.deb $($rpm && echo build/quendral-*.x86_64.rpm) \
  build/quendral-*-x86_64-linux.tar.gz build/SHA256SUMS \
  $($windows && echo windows/quendral-*-win64.zip windows/SHA256SUMS); do
  a=$(ls $work/first/$package) b=$(ls $work/second/$package)
  cmp -s "$a" "$b" || { explain "$a" "$b"; fail "$(basename "$a") differs between two builds: $(cmp "$a" "$b" || true)"; }
  echo "$(basename "$a"): the same $(stat -c %s "$a") bytes from both builds"
done
(cd "$work/first/build" && sha256sum --quiet -c SHA256SUMS) || fail "the packages' SHA256SUMS"
[[ $(wc -l <"$work/first/build/SHA256SUMS") == $($rpm && echo 3 || echo 2) ]] ||
  fail "SHA256SUMS lists: $(cat "$work/first/build/SHA256SUMS")"
"$(dirname "$0")/static_test.sh" "$(ls "$work"/first/build/quendral-*-x86_64-linux.tar.gz)"
