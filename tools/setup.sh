#!/usr/bin/env bash
# One-time machine set-up for the suite: Debian packages and the private,
# position-independent protobuf runtime that every module links statically.
# Safe to run again: installed packages and a cached runtime are reused.
# Environment: JOBS (the runtime's build parallelism, default: the number of
# processors), ZENTREL_CACHE (where the runtime is cached).
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config dpkg-dev git
  protobuf-compiler libprotobuf-dev
  libwebsocketpp-dev libboost-dev libboost-system-dev libboost-random-dev
  libcurl4-openssl-dev libssl-dev openssl
  libjsoncpp-dev libtinyxml-dev
  qtbase5-dev qtbase5-dev-tools libqt5charts5-dev libqt5svg5-dev
  libcairo2-dev libx11-dev libfontconfig1-dev fonts-wqy-zenhei zlib1g-dev libjpeg62-turbo-dev
  xvfb xauth fonts-liberation x11-utils xdotool imagemagick
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang clang-format libclang-rt-14-dev llvm
  python3
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# --- private protobuf runtime -------------------------------------------------
# The version must match the protoc that generates our code.
PB_VERSION="$(dpkg-query -W -f='${Version}' protobuf-compiler)"
PB_UPSTREAM="${PB_VERSION%%-*}"
PB_UPSTREAM="${PB_UPSTREAM#*:}"
CACHE_ROOT="${ZENTREL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zentrel-suite}"
PB_PREFIX="$CACHE_ROOT/protobuf-$PB_VERSION"

if [ -f "$PB_PREFIX/.complete" ]; then
  echo "setup: protobuf runtime $PB_VERSION cached in $PB_PREFIX"
  exit 0
fi

have_deb_src() {
  grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null
}
if ! have_deb_src; then
  echo "setup: adding deb-src entries for the configured suites"
  tmp="$(mktemp)"
  if ls /etc/apt/sources.list.d/*.sources >/dev/null 2>&1; then
    # deb822 files: copy each stanza with Types: deb-src
    for f in /etc/apt/sources.list.d/*.sources; do
      sed -e 's/^Types:.*/Types: deb-src/' "$f" >> "$tmp"
      echo >> "$tmp"
    done
  fi
  if [ -f /etc/apt/sources.list ]; then
    grep -E '^deb ' /etc/apt/sources.list | sed -e 's/^deb /deb-src /' > "$tmp.list" || true
    if [ -s "$tmp.list" ]; then $SUDO cp "$tmp.list" /etc/apt/sources.list.d/zentrel-src.list; fi
  fi
  if [ -s "$tmp" ]; then $SUDO cp "$tmp" /etc/apt/sources.list.d/zentrel-src.sources; fi
  rm -f "$tmp" "$tmp.list"
  $SUDO apt-get update
fi

work="$CACHE_ROOT/src-$PB_VERSION"
rm -rf "$work"
mkdir -p "$work"
(cd "$work" && apt-get source --download-only "protobuf=$PB_VERSION" >/dev/null 2>&1 || apt-get source --download-only protobuf)
(cd "$work" && dpkg-source --no-check -x ./*.dsc src >/dev/null)

jobs="${JOBS:-$(nproc 2>/dev/null || echo 2)}"
echo "setup: building static PIC libprotobuf $PB_UPSTREAM with $jobs jobs (about 90 s on two cores)"
cmake -S "$work/src/cmake" -B "$work/build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$PB_PREFIX" \
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
  -DCMAKE_CXX_FLAGS="-fvisibility=hidden -fvisibility-inlines-hidden" \
  -DCMAKE_C_FLAGS="-fvisibility=hidden" \
  -Dprotobuf_BUILD_TESTS=OFF \
  -Dprotobuf_BUILD_PROTOC_BINARIES=OFF \
  -Dprotobuf_BUILD_LIBPROTOC=OFF \
  -Dprotobuf_BUILD_SHARED_LIBS=OFF \
  -Dprotobuf_WITH_ZLIB=OFF \
  -Dprotobuf_BUILD_EXAMPLES=OFF \
  -Dprotobuf_INSTALL=ON >/dev/null
cmake --build "$work/build" --target libprotobuf -j "$jobs"
# Install the runtime and its headers (the well-known .proto files included,
# which protoc needs for imports such as google/protobuf/any.proto).
rm -rf "$PB_PREFIX"
mkdir -p "$PB_PREFIX/lib" "$PB_PREFIX/include"
cp "$work/build/libprotobuf.a" "$PB_PREFIX/lib/"
(cd "$work/src/src" && find google \( -name '*.h' -o -name '*.inc' -o -name '*.proto' \) \
   ! -path '*/testdata/*' ! -name '*unittest*' -exec cp --parents {} "$PB_PREFIX/include/" \;)
touch "$PB_PREFIX/.complete"
rm -rf "$work"
echo "setup: protobuf runtime ready in $PB_PREFIX"
