# The Windows build's libraries, cross-built with MinGW-w64 from Debian's source packages.
#
# Each package is built in the newest source version the archive offers, once per machine,
# into a prefix named after that version, $ORVANE_WINDOWS_CACHE/<package>-<version>, outside
# the checkout: a newer version (a security update) is built into a prefix of its own as soon
# as apt knows it. A prefix counts only once its ".complete" stamp exists, so an interrupted
# build starts again cleanly; it also keeps the licence of its source
# (share/doc/<package>/copyright), its version (…/version) and what it was built from
# (…/origin), for the release's licences and README.txt. Only the libraries are built (no
# programs, tests or documentation), as static archives, so the program links into one .exe
# that needs no DLLs.
#
# Header-only libraries (Boost, toml++, CLI11, nlohmann/json) come from the installed Debian
# -dev packages: their header trees, and nothing else of /usr/include, are linked into the
# staging sysroot that the toolchain file searches.

ORVANE_MINGW=x86_64-w64-mingw32
ORVANE_WINDOWS_CACHE=${ORVANE_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orvane-windows-deps}
ORVANE_WINDOWS_JOBS=${ORVANE_WINDOWS_JOBS:-2}

# Debian packages the cross-build and the Wine test run need.
ORVANE_WINDOWS_PACKAGES=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64
  wine wine64 dpkg-dev cmake ninja-build make perl xz-utils
)

# The deb-src twin of every deb line of the system's sources, so `apt-get source` works.
orvane_enable_deb_src() {
  local list=/etc/apt/sources.list.d/orvane-deb-src.sources
  if apt-cache showsrc zlib 2>/dev/null | grep -q '^Package:'; then return 0; fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "apt has no deb-src lines; run as root to add them" >&2
    return 1
  fi
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$list"
  else
    grep -h '^deb ' /etc/apt/sources.list 2>/dev/null | sed 's/^deb /deb-src /' \
      >/etc/apt/sources.list.d/orvane-deb-src.list
  fi
  apt-get update -qq >&2
}

# Versions of source package $1 that apt knows, newest first.
orvane_source_versions() {
  apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -u | {
    local versions=() v
    while read -r v; do versions+=("$v"); done
    # Insertion sort with dpkg's comparison: a handful of versions at most.
    local sorted=() i inserted
    for v in "${versions[@]}"; do
      inserted=0
      for i in "${!sorted[@]}"; do
        if dpkg --compare-versions "$v" gt "${sorted[$i]}"; then
          sorted=("${sorted[@]:0:$i}" "$v" "${sorted[@]:$i}")
          inserted=1
          break
        fi
      done
      [ $inserted -eq 1 ] || sorted+=("$v")
    done
    printf '%s\n' "${sorted[@]}"
  }
}

# Upstream part of a Debian version: epoch and revision dropped.
orvane_upstream_version() {
  local v=${1#*:}
  echo "${v%-*}"
}

# Downloads version $2 of source package $1 into $3/download and unpacks it into $3/src. With
# all of Debian's files the source is unpacked with Debian's patches; when they cannot be
# downloaded (a security update's files missing from the archive, say) but the upstream
# tarball can, that tarball alone is unpacked and a warning names the version. Fails when
# neither can be had. Only what apt fetched for this very version is used.
orvane_fetch_source() {
  local package=$1 version=$2 work=$3 upstream downloads dsc orig
  upstream=$(orvane_upstream_version "$version")
  downloads="$work/download"
  rm -rf "$downloads" "$work/src"
  mkdir -p "$downloads"
  (cd "$downloads" && apt-get source -qq --download-only "$package=$version" >/dev/null 2>&1) || true
  dsc="$downloads/${package}_${version#*:}.dsc"
  orig=$(ls "$downloads/${package}_${upstream}.orig.tar."* 2>/dev/null | grep -v '\.asc$' | head -n 1 || true)
  if [ -f "$dsc" ] && (cd "$downloads" && dpkg-source --no-check -x "$dsc" "$work/src" >/dev/null 2>&1); then
    return 0
  fi
  rm -rf "$work/src"
  if [ -n "$orig" ]; then
    echo "warning: Debian's files for $package $version could not be downloaded;" \
      "building its upstream tarball $upstream without Debian's patches" >&2
    mkdir -p "$work/src"
    tar -xf "$orig" -C "$work/src" --strip-components=1
    return 0
  fi
  return 1
}

# Where a prefix keeps the licence of what it was built from, and what it was built from.
orvane_dep_doc_dir() {
  echo "$2/share/doc/$1"
}

# Records in prefix $3 the licence of package $1 built from source tree $2: Debian's
# copyright file of that very source, or, when the upstream tarball was built alone, that of
# the installed Debian packages made from the same source (a warning says so). Fails when
# neither is there: nothing is shipped without its licence.
orvane_record_copyright() {
  local package=$1 src=$2 prefix=$3 doc binary
  doc=$(orvane_dep_doc_dir "$package" "$prefix")
  mkdir -p "$doc"
  if [ -f "$src/debian/copyright" ]; then
    cp "$src/debian/copyright" "$doc/copyright"
    return 0
  fi
  for binary in $(dpkg-query -W -f='${Package} ${source:Package}\n' 2>/dev/null | awk -v s="$package" '$2 == s { print $1 }'); do
    if [ -f "/usr/share/doc/$binary/copyright" ]; then
      echo "warning: the licence of $package is taken from the installed package $binary" >&2
      cp "/usr/share/doc/$binary/copyright" "$doc/copyright"
      return 0
    fi
  done
  echo "no copyright file of $package: neither its source nor an installed package has one" >&2
  return 1
}

# Builds package $1 with builder function $2 (called as: $2 SOURCE_DIR PREFIX) unless the
# cache holds it already; prints the prefix. The version built is the newest the archive
# offers (a security update as soon as apt knows it), and a cached prefix serves only that
# version, once it is complete: built, with its licence recorded. Only when nothing of the
# newest version can be downloaded is the next older one taken (or reused), after a warning
# that names the version passed over.
orvane_windows_dep() {
  local package=$1 builder=$2 version prefix work doc versions
  versions=$(orvane_source_versions "$package")
  if [ -z "$versions" ]; then
    echo "apt knows no source of $package (are deb-src lines configured?)" >&2
    return 1
  fi
  for version in $versions; do
    prefix="$ORVANE_WINDOWS_CACHE/$package-${version#*:}"
    doc=$(orvane_dep_doc_dir "$package" "$prefix")
    if [ -f "$prefix/.complete" ] && [ -f "$doc/copyright" ]; then
      echo "$prefix"
      return 0
    fi
    work=$(mktemp -d "$ORVANE_WINDOWS_CACHE/work.XXXXXX")
    if ! orvane_fetch_source "$package" "$version" "$work"; then
      rm -rf "$work"
      echo "warning: nothing of $package $version could be downloaded; taking the next older version" >&2
      continue
    fi
    rm -rf "$prefix"
    echo "building $package $version for Windows" >&2
    (cd "$work/src" && "$builder" "$work/src" "$prefix") >"$work/build.log" 2>&1 || {
      tail -n 40 "$work/build.log" >&2
      echo "building $package $version failed (log: $work/build.log)" >&2
      return 1
    }
    orvane_record_copyright "$package" "$work/src" "$prefix" || return 1
    echo "$version" >"$doc/version"
    if [ -f "$work/src/debian/copyright" ]; then
      echo "Debian source package $package $version" >"$doc/origin"
    else
      echo "upstream tarball $package $(orvane_upstream_version "$version"), without the patches of Debian's $version" \
        >"$doc/origin"
    fi
    touch "$prefix/.complete"
    rm -rf "$work"
    echo "$prefix"
    return 0
  done
  echo "no source of $package could be downloaded" >&2
  return 1
}

# CMake-built libraries, with the MinGW compilers and no toolchain file of their own.
orvane_cmake_dep() {
  local src=$1 prefix=$2
  shift 2
  cmake -S "$src" -B "$src/_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64 \
    -DCMAKE_C_COMPILER=$ORVANE_MINGW-gcc-posix -DCMAKE_CXX_COMPILER=$ORVANE_MINGW-g++-posix \
    -DCMAKE_RC_COMPILER=$ORVANE_MINGW-windres \
    -DCMAKE_FIND_ROOT_PATH=/usr/$ORVANE_MINGW -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
    -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
    -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF "$@" &&
    cmake --build "$src/_build" -j "$ORVANE_WINDOWS_JOBS" &&
    cmake --install "$src/_build"
}

orvane_build_openssl() {
  local src=$1 prefix=$2
  # Static libraries only; the engines and providers are built in (no DSOs to ship).
  ./Configure mingw64 no-tests no-shared no-dso no-engine no-module \
    --cross-compile-prefix=$ORVANE_MINGW- --prefix="$prefix" --libdir=lib --openssldir="$prefix/ssl" &&
    make -j "$ORVANE_WINDOWS_JOBS" build_libs &&
    make install_dev
}

# Debian's zlib source has no Windows makefile; the library is its fifteen C files.
orvane_build_zlib() {
  local src=$1 prefix=$2 file objects=()
  for file in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees \
    trees uncompr zutil; do
    $ORVANE_MINGW-gcc-posix -O2 -c "$file.c" -o "$file.o" || return 1
    objects+=("$file.o")
  done
  mkdir -p "$prefix/include" "$prefix/lib" &&
    $ORVANE_MINGW-ar rcs "$prefix/lib/libz.a" "${objects[@]}" &&
    cp zlib.h zconf.h "$prefix/include/"
}

orvane_build_fmtlib() {
  orvane_cmake_dep "$1" "$2" -DFMT_DOC=OFF -DFMT_TEST=OFF -DFMT_INSTALL=ON
}

orvane_build_simdjson() {
  orvane_cmake_dep "$1" "$2" -DSIMDJSON_DEVELOPER_MODE=OFF -DSIMDJSON_ENABLE_THREADS=ON
}

# The time-zone library reads the IANA text data at run time from a directory the program
# names (set_install): no system database on Windows, and no download.
orvane_build_date() {
  orvane_cmake_dep "$1" "$2" -DBUILD_TZ_LIB=ON -DMANUAL_TZ_DB=ON -DUSE_SYSTEM_TZ_DB=OFF -DENABLE_DATE_TESTING=OFF
}

orvane_build_googletest() {
  orvane_cmake_dep "$1" "$2" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF
}

# The IANA zone sources as the time-zone library reads them, and CLDR's mapping from
# Windows zone names to IANA names (for the machine's own zone), from Debian's
# unicode-cldr-core package.
orvane_build_tzdata() {
  local src=$1 prefix=$2 file
  mkdir -p "$prefix/tzdata"
  for file in africa antarctica asia australasia backward etcetera europe northamerica southamerica \
    leapseconds version; do
    # Without comment lines: the library's reader takes an indented comment ("\t\t#STDOFF
    # ...") for a line it does not know and reports it on standard error.
    [ -f "$file" ] && sed '/^[[:space:]]*#/d' "$file" >"$prefix/tzdata/$file"
  done
  [ -f "$prefix/tzdata/version" ] || sed -n 's/^VERSION *= *//p' Makefile >"$prefix/tzdata/version"
  # windowsZones.xml ships beside the zone data: CLDR's licence goes with it.
  local cldr doc
  cldr=$(mktemp -d)
  doc=$(orvane_dep_doc_dir unicode-cldr-core "$prefix")
  (cd "$cldr" && apt-get download -qq unicode-cldr-core >/dev/null 2>&1 && dpkg-deb -x unicode-cldr-core_*.deb root) &&
    cp "$(find "$cldr/root" -name windowsZones.xml | head -n 1)" "$prefix/tzdata/windowsZones.xml" &&
    mkdir -p "$doc" &&
    cp "$cldr/root/usr/share/doc/unicode-cldr-core/copyright" "$doc/copyright" &&
    dpkg-deb -f "$cldr"/unicode-cldr-core_*.deb Version >"$doc/version" &&
    echo "Debian package unicode-cldr-core $(cat "$doc/version")" >"$doc/origin" &&
    rm -rf "$cldr"
}

# Links the header tree $2 of /usr/include into the staging sysroot $1, and writes a
# package configuration for it so the project's find_package calls find it there.
orvane_stage_headers() {
  local sysroot=$1
  mkdir -p "$sysroot/include" "$sysroot/lib/cmake"
  local tree
  for tree in boost toml++ CLI nlohmann; do
    ln -sfn "/usr/include/$tree" "$sysroot/include/$tree"
  done
  orvane_header_package "$sysroot" Boost "$(dpkg-query -W -f='${Version}' libboost1.81-dev | sed 's/[-+].*//')" \
    "Boost::headers Boost::boost"
  orvane_header_package "$sysroot" nlohmann_json "$(dpkg-query -W -f='${Version}' nlohmann-json3-dev | sed 's/[-+].*//')" \
    nlohmann_json::nlohmann_json
  orvane_header_package "$sysroot" tomlplusplus "$(dpkg-query -W -f='${Version}' libtomlplusplus-dev | sed 's/[-+].*//')" \
    tomlplusplus::tomlplusplus
  orvane_header_package "$sysroot" CLI11 "$(dpkg-query -W -f='${Version}' libcli11-dev | sed 's/[-+].*//')" \
    CLI11::CLI11
}

orvane_header_package() {
  local sysroot=$1 name=$2 version=$3 targets=$4 dir target
  dir="$sysroot/lib/cmake/$name"
  mkdir -p "$dir"
  {
    echo "# Header-only $name from the Debian package's headers, staged for the Windows build."
    for target in $targets; do
      echo "if(NOT TARGET $target)"
      echo "  add_library($target INTERFACE IMPORTED)"
      echo "  set_target_properties($target PROPERTIES INTERFACE_INCLUDE_DIRECTORIES \"\${CMAKE_CURRENT_LIST_DIR}/../../../include\")"
      echo "endif()"
    done
  } >"$dir/${name}Config.cmake"
  cat >"$dir/${name}ConfigVersion.cmake" <<EOF
set(PACKAGE_VERSION "$version")
if(PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION)
  set(PACKAGE_VERSION_COMPATIBLE FALSE)
else()
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
  if(PACKAGE_FIND_VERSION STREQUAL PACKAGE_VERSION)
    set(PACKAGE_VERSION_EXACT TRUE)
  endif()
endif()
EOF
}

# What orvane-cli.exe and its folder are made of, for the release's licences and README.txt:
# stem of the licence file|name shown|kind|what. Kind "source": built here from Debian's
# source package (what: its name); "headers": the header tree of an installed Debian package
# (what: the package); "toolchain": a runtime library the compiler links in (what: its file).
ORVANE_WINDOWS_BUNDLED=(
  "openssl|OpenSSL|source|openssl"
  "zlib|zlib|source|zlib"
  "fmt|fmt|source|fmtlib"
  "simdjson|simdjson|source|simdjson"
  "date|date|source|howardhinnant-date"
  "boost|Boost|headers|libboost1.81-dev"
  "tomlplusplus|toml++|headers|libtomlplusplus-dev"
  "cli11|CLI11|headers|libcli11-dev"
  "nlohmann-json|nlohmann/json|headers|nlohmann-json3-dev"
  "gcc-runtime|GCC runtime libraries (libstdc++, libgcc)|toolchain|libstdc++.a"
  "mingw-w64-runtime|MinGW-w64 runtime (C runtime, winpthreads)|toolchain|libwinpthread.a"
  "tzdata|tzdata (time-zone data)|source|tzdata"
  "cldr|CLDR (Windows zone names)|source|unicode-cldr-core"
)

# A version as people know it: "3.0.19" for Debian's "3.0.19-1~deb12u2", "1.2.13" for
# "1:1.2.13.dfsg-1" (epoch, revision and Debian's repack suffix dropped).
orvane_display_version() {
  orvane_upstream_version "$1" | sed -E 's/([.+~](dfsg|ds)[0-9]*)+$//'
}

# One line per entry of ORVANE_WINDOWS_BUNDLED, tab-separated: stem, name, version, origin
# and the path of its copyright file, looked up in the dependency prefixes given (for
# "source") or the installed Debian packages. Fails, naming the entry, when one is missing.
orvane_windows_bundle_manifest() {
  local entry stem name kind what prefix doc package file version origin copyright
  for entry in "${ORVANE_WINDOWS_BUNDLED[@]}"; do
    IFS='|' read -r stem name kind what <<<"$entry"
    copyright=""
    case $kind in
      source)
        for prefix in "$@"; do
          doc=$(orvane_dep_doc_dir "$what" "$prefix")
          if [ -f "$doc/copyright" ] && [ -f "$doc/version" ] && [ -f "$doc/origin" ]; then
            version=$(cat "$doc/version")
            origin=$(cat "$doc/origin")
            copyright="$doc/copyright"
          fi
        done
        ;;
      headers | toolchain)
        package=$what
        if [ "$kind" = toolchain ]; then
          file=$(readlink -f "$($ORVANE_MINGW-g++-posix -print-file-name="$what")")
          package=$(dpkg-query -S "$file" 2>/dev/null | sed -n '1s/:.*//p' || true)
        fi
        if [ -n "$package" ] && version=$(dpkg-query -W -f='${Version}' "$package" 2>/dev/null); then
          origin="Debian package $package $version"
          [ -f "/usr/share/doc/$package/copyright" ] && copyright="/usr/share/doc/$package/copyright"
        fi
        ;;
    esac
    if [ -z "$copyright" ]; then
      echo "no licence found for $name ($what)" >&2
      return 1
    fi
    printf '%s\t%s\t%s\t%s\t%s\n' "$stem" "$name" "$(orvane_display_version "$version")" "$origin" "$copyright"
  done
}
