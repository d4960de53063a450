#!/usr/bin/env bash
# The Debian package as a user receives it: built with CPack from a build
# tree, then unpacked into a scratch root (never installed into this machine's
# package database), where its program, manual page, metadata, file list and
# systemd unit are checked, and lintian reads it.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR VERSION
# Exits 77 (skipped) where the Debian tools are missing.
set -euo pipefail

build=$1 source=$2 version=$3
for tool in cpack dpkg dpkg-deb dpkg-shlibdeps lintian man readelf systemd-analyze; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed (scripts/install-deps.sh installs it on Debian)"
    exit 77
  fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=$((failed + 1))
}
# expect NAME EXPECTED ACTUAL
expect() {
  [[ $2 == "$3" ]] || fail "$1: expected \"$2\", got \"$3\""
}

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  fail "cpack"
  exit 1
fi
arch=$(dpkg --print-architecture)
deb=$scratch/out/quorvix-wg_${version}_${arch}.deb
if [[ ! -f $deb ]]; then
  ls -l "$scratch/out"
  fail "no $deb"
  exit 1
fi
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

# Metadata.
field() { dpkg-deb --field "$deb" "$1"; }
expect Package quorvix-wg "$(field Package)"
expect Version "$version" "$(field Version)"
expect Architecture "$arch" "$(field Architecture)"
expect Section net "$(field Section)"
expect Priority optional "$(field Priority)"
expect Recommends wireguard-tools "$(field Recommends)"
expect Suggests "openresolv | resolvconf" "$(field Suggests)"
depends=$(field Depends)
echo "Depends: $depends"
description=$(field Description)
[[ $(sed -n 1p <<<"$description") == "client for the Quorvix VPN's WireGuard service" ]] ||
  fail "synopsis: $description"
(($(wc -l <<<"$description") >= 5)) || fail "no long description: $description"

# The file list: exactly these files, owned by root.
listing=$(dpkg-deb --contents "$deb")
files=$(awk '$1 !~ /^d/ { print $6 }' <<<"$listing" | sort)
expect "files" "./usr/bin/quorvix-wg
./usr/lib/systemd/system/quorvix-wg@.service
./usr/share/bash-completion/completions/quorvix-wg
./usr/share/doc/quorvix-wg/changelog.gz
./usr/share/doc/quorvix-wg/copyright
./usr/share/man/man1/quorvix-wg.1.gz" "$files"
owners=$(awk '{ print $2 }' <<<"$listing" | sort -u)
expect "owners" "root/root" "$owners"

# Unpacked: the program runs, is stripped, and the rest is what the sources say.
root=$scratch/root
dpkg-deb --extract "$deb" "$root"
program=$root/usr/bin/quorvix-wg
# Depends is computed from the libraries the program links, not written by
# hand: each shared library it needs brings its package.
needed=$(readelf --dynamic "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "NEEDED: $(tr '\n' ' ' <<<"$needed")"
for lib in libc6 libcurl4 libssl3; do
  [[ ", $depends," == *", $lib "* ]] || fail "Depends lacks $lib: $depends"
done
if grep -q '^libstdc++' <<<"$needed"; then
  [[ ", $depends," == *", libstdc++6 "* ]] || fail "Depends lacks libstdc++6: $depends"
else
  [[ ", $depends," != *"libstdc++6"* ]] || fail "Depends names libstdc++6, which is linked in: $depends"
fi
out=$(env -i HOME="$scratch" PATH=/usr/bin:/bin "$program" help) || fail "help exited $?"
expect "banner" "quorvix-wg $version (prod)" "$(sed -n 1p <<<"$out")"
expect "usage" "Quorvix WG" "$(sed -n 2p <<<"$out")"
if readelf --sections --wide "$program" | grep -Eq '\.debug_|\.symtab'; then
  fail "the program is not stripped"
fi
cmp -s "$source/completion/quorvix-wg.bash" "$root/usr/share/bash-completion/completions/quorvix-wg" ||
  fail "the completion differs from the source's"
cmp -s "$source/packaging/copyright" "$root/usr/share/doc/quorvix-wg/copyright" ||
  fail "the copyright file differs from the source's"
expect "changelog version" "quorvix-wg ($version) unstable; urgency=medium" \
  "$(zcat "$root/usr/share/doc/quorvix-wg/changelog.gz" | sed -n 1p)"

# The manual page: found by man, without warnings, of this version.
page=$root/usr/share/man/man1/quorvix-wg.1.gz
zcat "$page" | cmp -s - "$source/man/quorvix-wg.1" || fail "the manual page differs from the source's"
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >"$scratch/man.txt") || fail "man -l exited $?"
expect "man warnings" "" "$warnings"
grep -q '^NAME' "$scratch/man.txt" || fail "man -l shows no NAME section"
grep -q "quorvix-wg $version" "$scratch/man.txt" || fail "the manual page is not of version $version"

# The unit, as systemd would load it from this root. systemd's own units come
# from the machine; MANPATH lets it find the page that Documentation= names.
mkdir -p "$root/lib/systemd"
cp -a /lib/systemd/system "$root/lib/systemd/"
verify=$(MANPATH=$root/usr/share/man systemd-analyze verify --root="$root" quorvix-wg@home.service 2>&1) ||
  fail "systemd-analyze verify exited $?"
expect "systemd-analyze verify" "" "$verify"

# lintian: no error. Warnings and notes are shown, not failed on.
lintian_out=$(lintian --fail-on error --display-info "$deb" 2>&1) || fail "lintian reports errors"
[[ -z $lintian_out ]] || echo "$lintian_out"

if ((failed)); then
  echo "$failed check(s) failed"
  exit 1
fi
echo "package: all checks passed"
