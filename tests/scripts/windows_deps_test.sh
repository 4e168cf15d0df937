#!/usr/bin/env bash
# Which Debian source version scripts/lib/windows_deps.sh builds, against a fake archive: a
# fake apt-cache lists the versions and a fake apt-get "downloads" from a folder of real
# source packages (made here with dpkg-source), so the newest version is built even when an
# older one is cached, the cache serves only that version, an upstream tarball alone is used
# (with a warning) when Debian's files are missing, and an older version only when nothing
# of the newest can be downloaded (with a warning).
#   tests/scripts/windows_deps_test.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/orvane-windows-deps-test.XXXXXX)
trap 'rm -rf "$work"' EXIT

failures=0
check() { # DESCRIPTION COMMAND...
  if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1" >&2; failures=$((failures + 1)); fi
}
contains() { grep -qF -- "$2" <<<"$1"; }

archive="$work/archive"
fakes="$work/bin"
mkdir -p "$archive" "$fakes"

# A Debian source package NAME VERSION in the archive: an orig tarball holding VERSION, and
# Debian's files with a debian/copyright naming the version.
make_source() {
  local name=$1 version=$2 upstream tree
  upstream=${version#*:}
  upstream=${upstream%-*}
  tree="$work/make/$name-$upstream"
  rm -rf "$work/make"
  mkdir -p "$tree/debian/source"
  echo "$upstream" >"$tree/VERSION"
  [ -f "$archive/${name}_$upstream.orig.tar.gz" ] ||
    tar -czf "$archive/${name}_$upstream.orig.tar.gz" -C "$work/make" "$name-$upstream"
  echo "3.0 (quilt)" >"$tree/debian/source/format"
  echo "licence of $name $version" >"$tree/debian/copyright"
  printf 'Source: %s\nMaintainer: Test <test@example.invalid>\n\nPackage: %s\nArchitecture: any\nDescription: test\n test\n' \
    "$name" "$name" >"$tree/debian/control"
  printf '%s (%s) bookworm; urgency=medium\n\n  * Test.\n\n -- Test <test@example.invalid>  Mon, 01 Jan 2024 00:00:00 +0000\n' \
    "$name" "$version" >"$tree/debian/changelog"
  (cd "$work/make" && cp "$archive/${name}_$upstream.orig.tar.gz" . && dpkg-source -q -b "$name-$upstream" >/dev/null 2>&1)
  cp "$work/make/${name}_${version#*:}.dsc" "$work/make/${name}_${version#*:}.debian.tar."* "$archive/"
}

# apt-cache showsrc: the versions listed in $archive/NAME.versions, in the order written.
cat >"$fakes/apt-cache" <<FAKE
#!/usr/bin/env bash
[ "\$1" = showsrc ] || exit 1
[ -f "$archive/\$2.versions" ] || exit 0
while read -r v; do printf 'Package: %s\nVersion: %s\n\n' "\$2" "\$v"; done <"$archive/\$2.versions"
FAKE
# apt-get source --download-only NAME=VERSION: the files of that version that the archive
# holds (the .dsc and the files it lists), failing when any is missing, as apt does.
cat >"$fakes/apt-get" <<FAKE
#!/usr/bin/env bash
echo "\$*" >>"$work/apt-get.log"
spec=\${@: -1}
name=\${spec%%=*}
version=\${spec#*=}
dsc="${archive}/\${name}_\${version#*:}.dsc"
upstream=\${version#*:}
upstream=\${upstream%-*}
status=0
if [ -f "\$dsc" ]; then
  cp "\$dsc" .
  for file in \$(sed -n '/^Files:/,/^[^ ]/s/^ [0-9a-f]* [0-9]* //p' "\$dsc"); do
    cp "$archive/\$file" . 2>/dev/null || status=100
  done
else
  cp "$archive/\${name}_\$upstream.orig.tar."* . 2>/dev/null || true
  status=100
fi
exit \$status
FAKE
chmod +x "$fakes/apt-cache" "$fakes/apt-get"
export PATH="$fakes:$PATH"

export ORVANE_WINDOWS_CACHE="$work/cache"
mkdir -p "$ORVANE_WINDOWS_CACHE"
. "$root/scripts/lib/windows_deps.sh"

# The builder records the source tree it was given.
fake_builder() {
  mkdir -p "$2/lib"
  cp "$1/VERSION" "$2/lib/built-from"
  echo "$2" >>"$work/builds.log"
}
# A complete prefix from an earlier run.
cached() {
  local prefix="$ORVANE_WINDOWS_CACHE/$1-${2#*:}"
  mkdir -p "$prefix/share/doc/$1"
  echo "old licence" >"$prefix/share/doc/$1/copyright"
  touch "$prefix/.complete"
}
run_dep() { # PACKAGE: sets out, err, rc
  : >"$work/apt-get.log"
  : >"$work/builds.log"
  rc=0
  out=$(orvane_windows_dep "$1" fake_builder 2>"$work/err") || rc=$?
  err=$(cat "$work/err")
}

# A security update newer than the cached build: it is built, whatever is cached. Versions
# compare as Debian's do (3.0.11 is newer than 3.0.9), in whatever order apt lists them.
printf '%s\n' 3.0.11-1~deb12u2 3.0.17-1~deb12u2 3.0.9-1 >"$archive/openssl.versions"
make_source openssl 3.0.11-1~deb12u2
make_source openssl 3.0.17-1~deb12u2
cached openssl 3.0.11-1~deb12u2
run_dep openssl
newest="$ORVANE_WINDOWS_CACHE/openssl-3.0.17-1~deb12u2"
check "the newest version is built although an older one is cached" test "$rc-$out" = "0-$newest"
check "it is built from its own source" test "$(cat "$newest/lib/built-from" 2>/dev/null)" = 3.0.17
check "with Debian's licence of that version" \
  test "$(cat "$newest/share/doc/openssl/copyright" 2>/dev/null)" = "licence of openssl 3.0.17-1~deb12u2"
check "and Debian's files named as its origin" \
  test "$(cat "$newest/share/doc/openssl/origin" 2>/dev/null)" = "Debian source package openssl 3.0.17-1~deb12u2"
check "no warning when Debian's files are there" test -z "$(grep warning <<<"$err" || true)"

# Once built, the cache serves that version without a download.
run_dep openssl
check "the cached newest version is reused" test "$rc-$out" = "0-$newest"
check "without building or downloading again" test ! -s "$work/builds.log" -a ! -s "$work/apt-get.log"

# Debian's files of the newest version are missing: its upstream tarball alone is built, with
# a warning naming the version, rather than the older version whose files are all there. The
# licence then comes from the installed Debian package of the same source (zlib1g).
printf '%s\n' 1:1.2.13.dfsg-1 1:1.2.13.dfsg-1+deb12u1 >"$archive/zlib.versions"
make_source zlib 1:1.2.13.dfsg-1
make_source zlib 1:1.2.13.dfsg-1+deb12u1
rm "$archive"/zlib_1.2.13.dfsg-1+deb12u1.debian.tar.*
run_dep zlib
newest="$ORVANE_WINDOWS_CACHE/zlib-1.2.13.dfsg-1+deb12u1"
check "the newest version is built from its upstream tarball" test "$rc-$out" = "0-$newest"
check "the warning names the version" contains "$err" \
  "warning: Debian's files for zlib 1:1.2.13.dfsg-1+deb12u1 could not be downloaded; building its upstream tarball 1.2.13.dfsg without Debian's patches"
check "the licence of the installed package is taken" \
  cmp -s "$newest/share/doc/zlib/copyright" /usr/share/doc/zlib1g/copyright
check "and the origin says Debian's patches are missing" test "$(cat "$newest/share/doc/zlib/origin")" = \
  "upstream tarball zlib 1.2.13.dfsg, without the patches of Debian's 1:1.2.13.dfsg-1+deb12u1"

# Nothing of the newest version can be downloaded (listed, but not in the archive): a warning
# names it, and the newest version that can be had serves, from the cache here.
printf '%s\n' 9.1.0+ds1-2 9.1.0+ds1-3 >"$archive/fmtlib.versions"
cached fmtlib 9.1.0+ds1-2
run_dep fmtlib
check "nothing of the newest version: the next older one serves" \
  test "$rc-$out" = "0-$ORVANE_WINDOWS_CACHE/fmtlib-9.1.0+ds1-2"
check "after a warning naming the version passed over" contains "$err" \
  "warning: nothing of fmtlib 9.1.0+ds1-3 could be downloaded; taking the next older version"
check "nothing built" test ! -s "$work/builds.log"

# No version can be had at all: a failure, not an empty prefix.
printf '%s\n' 3.0.1-1 >"$archive/simdjson.versions"
run_dep simdjson
check "no version downloadable: failure" test "$rc" -ne 0 -a -z "$out"
check "saying so" contains "$err" "no source of simdjson could be downloaded"

# A package apt knows no source of.
run_dep googletest
check "no source listed: failure" test "$rc" -ne 0
check "with the reason" contains "$err" "apt knows no source of googletest"

echo "$failures failed"
[ "$failures" -eq 0 ]
