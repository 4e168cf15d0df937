# Debian packages the project needs to build, test and run its demo.
ORVANE_PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libcurl4-openssl-dev zlib1g-dev libssl-dev libboost1.81-dev libboost-system1.81-dev
  nlohmann-json3-dev libsimdjson-dev libtomlplusplus-dev libcli11-dev libfmt-dev
  libhowardhinnant-date-dev libsecret-1-dev libgtest-dev libgmock-dev tzdata
  dbus dbus-x11 gnome-keyring libsecret-tools
)

# What bench/run needs besides: jq is the baseline of the order-history figure.
ORVANE_BENCH_PACKAGES=(jq)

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

# What scripts/fuzz needs on top: clang with libFuzzer and the sanitizer runtimes. Debian 12's
# default clang (14) cannot compile the project, bookworm's clang-19 can.
ORVANE_FUZZ_PACKAGES=(clang-19 libclang-rt-19-dev)
ORVANE_FUZZ_CXX=clang++-19

orvane_install_fuzz_deps() {
  orvane_install_deps "${ORVANE_FUZZ_PACKAGES[@]}"
}
