# Debian packages the project needs to build, test and run its demo (zsh, fish and groff:
# the tests complete in each shell and render the manual page).
ORVANE_PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  zlib1g-dev libssl-dev libboost1.81-dev libboost-system1.81-dev
  nlohmann-json3-dev libsimdjson-dev libtomlplusplus-dev libcli11-dev libfmt-dev
  libhowardhinnant-date-dev libsecret-1-dev libgtest-dev libgmock-dev tzdata
  dbus dbus-x11 gnome-keyring libsecret-tools
  zsh fish groff-base
)

# What bench/run needs besides: jq is the baseline of the order-history figure, node (V8's
# JSON.parse, as the platform's browser client parses) the one of the decode figure.
ORVANE_BENCH_PACKAGES=(jq nodejs)

# Installs whatever of ORVANE_PACKAGES (and of the packages given) is missing (only possible as root).
orvane_install_deps() {
  local missing=()
  local p
  for p in "${ORVANE_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]} (run as root to install them)" >&2
    return 1
  fi
  echo "Installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >&2 || true
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# What the sanitizer builds need on top: clang with libFuzzer and the sanitizer runtimes.
# Debian 12's default clang (14) cannot compile the project, bookworm's clang-19 can.
ORVANE_SANITIZE_PACKAGES=(clang-19 libclang-rt-19-dev)
ORVANE_SANITIZE_CXX=clang++-19

orvane_install_sanitize_deps() {
  orvane_install_deps "${ORVANE_SANITIZE_PACKAGES[@]}"
}

# The build directory of a sanitizer set ("address,undefined" -> $root/build-address-undefined).
orvane_sanitize_build_dir() {
  echo "$root/build-${1//,/-}"
}

# Configures the sanitizer build of SANITIZERS (comma-separated, as for -fsanitize) with
# clang-19: it compiles this code with the sanitizers several times faster than GCC does.
# The address,undefined build also holds the fuzz targets, so scripts/test and scripts/fuzz
# share it. Both scripts configure through here, with the same options, so neither makes the
# other rebuild.
orvane_configure_sanitized() {
  local sanitize=$1 build fuzz=OFF
  build=$(orvane_sanitize_build_dir "$sanitize")
  [ "$sanitize" = "address,undefined" ] && fuzz=ON
  # A directory configured earlier with another compiler starts afresh.
  if [ -f "$build/CMakeCache.txt" ] && \
     ! grep -qx "CMAKE_CXX_COMPILER:[A-Z]*=.*$ORVANE_SANITIZE_CXX" "$build/CMakeCache.txt"; then
    rm -rf "$build"
  fi
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$ORVANE_SANITIZE_CXX" \
    -DORVANE_SANITIZE="$sanitize" -DORVANE_FUZZ=$fuzz -DORVANE_WERROR="${ORVANE_WERROR:-OFF}" >/dev/null
}
