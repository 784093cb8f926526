#!/usr/bin/env bash
# Builds libspng for the mingw-w64 cross build from Debian's source package, as a static library,
# into DIR/prefix; then configure with -DVORLANE_WINDOWS_DEPS=DIR/prefix. zlib comes from Debian's
# libz-mingw-w64-dev. Needs a deb-src entry in apt's sources (apt-get source) and
# g++-mingw-w64-x86-64.
#
#   bash cmake/windows-deps.sh build-win-deps
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=${1:?usage: windows-deps.sh DIR}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
if [ -f "$dir/prefix/lib/libspng_static.a" ] && [ -f "$dir/prefix/include/spng.h" ]; then
    exit 0
fi
rm -rf "$dir/source" "$dir/build" "$dir/prefix"
mkdir -p "$dir/source"
(cd "$dir/source" && apt-get source -q libspng >/dev/null 2>&1) || {
    echo "apt-get source libspng failed: add a deb-src entry to apt's sources and run apt-get update" >&2
    exit 1
}
src=$(find "$dir/source" -mindepth 1 -maxdepth 1 -type d -name 'libspng-*' | head -n 1)
# libspng's own CMake wants its shared target too; only the static library is used.
cmake -S "$src" -B "$dir/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DSPNG_SHARED=ON -DSPNG_STATIC=ON -DBUILD_EXAMPLES=OFF \
    -DCMAKE_INSTALL_PREFIX="$dir/prefix" >/dev/null
cmake --build "$dir/build" >/dev/null
cmake --install "$dir/build" >/dev/null
