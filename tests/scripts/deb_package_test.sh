#!/usr/bin/env bash
# The Debian package CPack makes from this build (as scripts/package does from the Release
# build): it carries the licence of every library compiled into the program from headers
# alone, from Debian's copyright files, and depends on the Debian package of every shared
# library the program links.
#   tests/scripts/deb_package_test.sh BUILD_DIR
set -euo pipefail
build=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/scripts/lib/release.sh"
work=$(mktemp -d /tmp/orvane-deb-package.XXXXXX)
trap 'rm -rf "$work"' EXIT

(cd "$build" && cpack -G DEB -B "$work/cpack" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; exit 1; }
deb=$(ls "$work"/cpack/orvane-cli_*_amd64.deb)
orvane_check_deb "$deb"

# Each licence file is the licence of its own library.
dpkg-deb -x "$deb" "$work/tree"
licences="$work/tree/usr/share/doc/orvane-cli/licenses"
grep -q "Boost Software License" "$licences/boost.txt"
grep -q "toml++" "$licences/tomlplusplus.txt"
grep -q "CLI11" "$licences/cli11.txt"
grep -q "nlohmann" "$licences/nlohmann-json.txt"
echo "ok: $(ls "$licences" | tr '\n' ' ')depends: $(dpkg-deb -f "$deb" Depends)"
