#!/usr/bin/env bash
# The Windows release zip as scripts/package makes it, from this cross-build: unpacked, it
# holds the licence text of every library compiled or linked into orvane-cli.exe, and its
# README.txt names each of them with its version.
#   tests/scripts/windows_zip_test.sh EXE WINDOWS_BUILD_DIR LINUX_BUILD_DIR
set -euo pipefail
exe=$1
windows_build=$2
linux_build=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/scripts/lib/release.sh"
work=$(mktemp -d /tmp/orvane-windows-zip.XXXXXX)
trap 'rm -rf "$work"' EXIT

version=$(sed -n 's/^#define ORVANE_VERSION_NUMBER "\(.*\)"$/\1/p' "$root/cli/src/revision.hpp.in")
name="orvane-cli-$version-windows-x64"
orvane_windows_folder "$work/stage/$name" "$version" "$exe" "$windows_build/cli/tzdata" "$linux_build/cli/docs" \
  "$windows_build/bundled.tsv"
(cd "$work/stage" && cmake -E tar cf "$work/release.zip" --format=zip "$name")
mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$work/release.zip")

orvane_check_windows_folder "$work/unpacked/$name"
licences="$work/unpacked/$name/licenses"
# Each file is the licence of its own library, as Debian's copyright file states it.
grep -q "OpenSSL" "$licences/openssl.txt"
# with the full text of a licence Debian's file only refers to (OpenSSL's: Apache 2.0).
grep -q "TERMS AND CONDITIONS FOR USE, REPRODUCTION, AND DISTRIBUTION" "$licences/openssl.txt"
grep -q "Jean-loup Gailly" "$licences/zlib.txt"
grep -q "Boost Software License" "$licences/boost.txt"
grep -q "GCC RUNTIME LIBRARY EXCEPTION" "$licences/gcc-runtime.txt"
grep -qi "winpthreads" "$licences/mingw-w64-runtime.txt"
# The README lists exactly the licence files the folder holds.
for file in "$licences"/*.txt; do
  grep -qF "(licenses\\$(basename "$file");" "$work/unpacked/$name/README.txt" ||
    { echo "README.txt does not list licenses\\$(basename "$file")" >&2; exit 1; }
done
[ -f "$work/unpacked/$name/orvane-cli.exe" ] && [ -f "$work/unpacked/$name/tzdata/northamerica" ]
sed -n '/licence of each is in the licenses folder/,$p' "$work/unpacked/$name/README.txt" | tr -d '\r'
