#!/usr/bin/env bash
# The RPM that CPack makes: what it holds (as the README lists it), its
# dependencies, rpmlint (where installed) with no error, and an install
# under a scratch root whose program then makes the example's page.
#   rpm_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1 source=$2 version=$3
for tool in rpmbuild rpm; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing (apt-get install rpm)"; exit 0; }
done
# shellcheck source=scratch.sh
source "$(dirname "$0")/scratch.sh"

(cd "$build" && cpack -G RPM -B "$work/package" >/dev/null)
package=$(ls "$work"/package/quendral-"$version"-1.x86_64.rpm)
listed=$(rpm -qlp "$package")
for path in /usr/bin/quendral /usr/share/man/man1/quendral.1.gz /usr/share/doc/quendral/README \
            /usr/share/doc/quendral/copyright /usr/share/doc/quendral/changelog.gz \
            /usr/share/doc/quendral/examples/filespec.txt \
            /usr/share/doc/quendral/examples/unattended/quendral-page.service \
            /usr/share/bash-completion/completions/quendral; do
  grep -qx "$path" <<<"$listed" || fail "$path not in the package"
done
# No folder that the system's own packages own.
for owned in /usr /usr/bin /usr/share /usr/share/man /usr/share/man/man1 /usr/share/doc; do
  grep -qx "$owned" <<<"$listed" && fail "the package claims $owned"
done
requires=$(rpm -qRp "$package")
for needed in 'libc.so.6()(64bit)' 'libstdc++.so.6()(64bit)' 'libcrypto.so.3()(64bit)'; do
  grep -qxF "$needed" <<<"$requires" || fail "no Requires: $needed"
done
# The newest symbol versions it needs are the ones the README names for its
# minimum systems.
for library in GLIBC GLIBCXX; do
  newest=$(grep -o "($library"'_[0-9.]*)' <<<"$requires" | tr -d '()' | sort -V | tail -n 1)
  [[ -n "$newest" ]] || fail "no $library version in the Requires"
  grep -qF "\`$newest\`" "$source/README.md" ||
    fail "the RPM needs $newest, which the README's minimum systems do not name"
done
[[ $(rpm -qp --qf '%{LICENSE}' "$package") == MIT ]] || fail "license tag"

if command -v rpmlint >/dev/null; then
  findings=$(rpmlint -c "$source/packaging/rpmlintrc.toml" "$package" 2>&1) || true
  grep -q ' 0 errors' <<<"$findings" || fail "rpmlint: $findings"
  echo "rpmlint: no error"
else
  echo "rpmlint not installed: package not linted"
fi

root=$work/root
rpm --root "$root" --initdb
rpm --root "$root" --nodeps --ignorearch -i "$package" || fail "rpm -i under $root"
cp -r "$root/usr/share/doc/quendral/examples" "$work/example"
output=$(cd "$work/example" && "$root/usr/bin/quendral" filespec.txt)
[[ "$output" == *$'Filespec parsed OK\r' ]] || fail "the installed program printed: $output"
grep -q 'class="sectionheader"' "$work/example/downloads.html" || fail "no page"
echo "quendral $version installed from its RPM under a scratch root and ran the example"
