# The release artefacts' contents, shared by scripts/package and the tests that check them:
# the Windows folder that goes into the zip, and the checks of both artefacts' licences.

# Every library compiled or linked into orvane-cli.exe, as the zip's README.txt names it, with
# the stem of its licence file: the zip must name and carry each one.
ORVANE_ZIP_LIBRARIES=(
  "OpenSSL|openssl"
  "zlib|zlib"
  "Boost|boost"
  "fmt|fmt"
  "simdjson|simdjson"
  "toml++|tomlplusplus"
  "CLI11|cli11"
  "date|date"
  "nlohmann/json|nlohmann-json"
  "GCC runtime libraries (libstdc++, libgcc)|gcc-runtime"
  "MinGW-w64 runtime (C runtime, winpthreads)|mingw-w64-runtime"
)

# The libraries compiled into the Linux program from headers alone: the Debian package
# carries their licences. For every shared library it links, it depends on Debian's package,
# which carries that licence.
ORVANE_DEB_LICENCES=(boost tomlplusplus cli11 nlohmann-json)

# The licence text of a Debian copyright file $1 for a system without Debian's shared licence
# texts: the file, then each text of /usr/share/common-licenses it refers to (Apache-2.0,
# GPL-3, ...), which a Windows user would not have.
orvane_licence_text() {
  local name
  cat "$1"
  for name in $(grep -o '/usr/share/common-licenses/[A-Za-z0-9.+-]*[A-Za-z0-9+]' "$1" | sort -u); do
    [ -f "$name" ] || continue
    printf '\n\n%s\n%s\n\n' "------------------------------------------------------------------------" "$name:"
    cat "$name"
  done
}

# Fills folder $1 (created) with the Windows release of version $2: the program $3 (stripped),
# the time-zone folder $4, the completion scripts and manual page of folder $5 (made by the
# Linux build), config.example.toml, the licence of every entry of the manifest $6 (lines of
# stem, name, version, origin and copyright file, as orvane_windows_bundle_manifest writes
# them) in licenses\<stem>.txt (orvane_licence_text), and README.txt, which lists them with
# their versions.
orvane_windows_folder() {
  local dest=$1 version=$2 exe=$3 tzdata=$4 docs=$5 manifest=$6 root stem name lib_version origin copyright
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  mkdir -p "$dest/completions" "$dest/licenses"
  x86_64-w64-mingw32-strip -o "$dest/orvane-cli.exe" "$exe"
  cp -r "$tzdata" "$dest/tzdata"
  sed 's/$/\r/' "$docs/orvane-cli.ps1" >"$dest/completions/orvane-cli.ps1"
  cp "$docs/orvane-cli.bash" "$docs/_orvane-cli" "$docs/orvane-cli.fish" "$docs/orvane-cli.1" "$dest/completions/"
  # Notepad-friendly line endings for the texts people open on Windows.
  sed 's/$/\r/' "$root/config.example.toml" >"$dest/config.example.toml"
  local bundled=""
  while IFS=$'\t' read -r stem name lib_version origin copyright; do
    orvane_licence_text "$copyright" | sed 's/$/\r/' >"$dest/licenses/$stem.txt"
    bundled+="  $name $lib_version (licenses\\$stem.txt; $origin)"$'\n'
  done <"$manifest"
  sed 's/$/\r/' >"$dest/README.txt" <<TEXT
orvane-cli $version for Windows (64-bit)

Unpack this folder anywhere and run orvane-cli.exe from a console (Command Prompt,
PowerShell or Windows Terminal), for example:  orvane-cli.exe status
Keep the tzdata folder beside orvane-cli.exe: it holds the time-zone data the order
history uses (US Eastern time) and the names of Windows' time zones.

Configuration: %APPDATA%\\orvane\\config.toml (for most people
C:\\Users\\<name>\\AppData\\Roaming\\orvane\\config.toml), or the file given with -c.
"orvane-cli.exe config init" writes a commented one there (add --broker ibkr for TWS);
config.example.toml shows every setting.

Credentials: the broker user name and password live in the Windows Credential Manager
(Control Panel > Credential Manager > Windows Credentials), as the generic credentials
"username.orvane" and "password.orvane". To save them, run "orvane-cli.exe login" (it
asks for both; "orvane-cli.exe logout" removes them), or put username = "..." and
password = "..." under [broker] in config.toml once: the next run moves them into the
Credential Manager and rewrites config.toml without them, readable by you only.

Tab completion in PowerShell: run ". .\\completions\\orvane-cli.ps1" (or add that line,
with the full path, to your \$PROFILE). The completions folder also holds the scripts for
bash, zsh and fish, and the manual page orvane-cli.1.

The wait indicator appears in consoles that understand VT sequences (Windows 10 and
later); Ctrl-C ends a run with exit status 130.

orvane-cli.exe is built with the libraries below, and the tzdata folder holds the data
below; the licence of each is in the licenses folder:
${bundled}
TEXT
}

# Checks the unpacked Windows release in folder $1: every library of ORVANE_ZIP_LIBRARIES
# has a licence text in licenses\<stem>.txt and a README.txt line that names it with its
# version and that file. Prints each fault; fails when there is any.
orvane_check_windows_folder() {
  local dir=$1 entry name stem faults=0
  for entry in "${ORVANE_ZIP_LIBRARIES[@]}"; do
    IFS='|' read -r name stem <<<"$entry"
    if [ ! -s "$dir/licenses/$stem.txt" ] || ! grep -qi 'copyright\|licen[cs]e' "$dir/licenses/$stem.txt"; then
      echo "no licence text of $name in licenses/$stem.txt" >&2
      faults=$((faults + 1))
    fi
    # "  <name> <version> (licenses\<stem>.txt; <origin>)"
    if ! lead="  $name " file="(licenses\\$stem.txt;" awk '
      BEGIN { lead = ENVIRON["lead"]; file = ENVIRON["file"] }
      index($0, lead) == 1 {
        rest = substr($0, length(lead) + 1)
        if (rest ~ /^[0-9][^ ]* / && index(rest, " " file) == index(rest, " ")) found = 1
      }
      END { exit !found }' "$dir/README.txt"; then
      echo "README.txt does not name $name with its version and licenses\\$stem.txt" >&2
      faults=$((faults + 1))
    fi
  done
  [ "$faults" -eq 0 ]
}

# Checks the installed tree $1 (a --prefix of cmake --install, or an unpacked .deb's usr/):
# the licence of every library of ORVANE_DEB_LICENCES in share/doc/orvane-cli/licenses.
orvane_check_installed_licences() {
  local dir=$1/share/doc/orvane-cli/licenses stem faults=0
  for stem in "${ORVANE_DEB_LICENCES[@]}"; do
    if [ ! -s "$dir/$stem.txt" ] || ! grep -qi 'copyright\|licen[cs]e' "$dir/$stem.txt"; then
      echo "no licence text in share/doc/orvane-cli/licenses/$stem.txt" >&2
      faults=$((faults + 1))
    fi
  done
  [ "$faults" -eq 0 ]
}

# The Debian package of a shared library, by its path (with or without the /usr of a merged
# file system, as dpkg may know it by either).
orvane_library_package() {
  local path candidate
  for path in "$1" "$(readlink -f "$1")"; do
    for candidate in "$path" "${path#/usr}" "/usr$path"; do
      dpkg-query -S "$candidate" 2>/dev/null | head -n 1 | cut -d: -f1 | grep . && return 0
    done
  done
  return 1
}

# Checks the Debian package $1: it carries the licences of ORVANE_DEB_LICENCES, and it
# depends on the package of every shared library the program needs: those it links, and
# libsecret, which it loads when the credential store is first used. Prints each fault; fails
# when there is any.
orvane_check_deb() {
  local deb=$1 tree depends lib path package faults=0
  tree=$(mktemp -d)
  dpkg-deb -x "$deb" "$tree"
  orvane_check_installed_licences "$tree/usr" || faults=$((faults + 1))
  depends=$(dpkg-deb -f "$deb" Depends)
  for lib in $(objdump -p "$tree/usr/bin/orvane-cli" | awk '$1 == "NEEDED" { print $2 }') libsecret-1.so.0; do
    # awk reads to the end: leaving early would end ldconfig by SIGPIPE, a failed pipeline.
    path=$(ldconfig -p | awk -v lib="$lib" '$1 == lib && /x86-64/ && !found { found = $NF } END { print found }')
    package=$(orvane_library_package "$path") || package=""
    # Depends: "libssl3 (>= 3.0.0), libstdc++6 (>= 12), ...": the first word of each entry.
    if [ -z "$package" ] || ! tr ',' '\n' <<<"$depends" | awk -v p="$package" '$1 == p { found = 1 } END { exit !found }'; then
      echo "the Debian package does not depend on the package of $lib (${package:-unknown})" >&2
      faults=$((faults + 1))
    fi
  done
  rm -rf "$tree"
  [ "$faults" -eq 0 ]
}
