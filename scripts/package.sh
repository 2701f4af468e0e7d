#!/usr/bin/env bash
# Builds the Debian package of the daemon, the cipher library and the tools
# into $BUILD_DIR/package/ (BUILD_DIR defaults to build/). Only the installed
# targets are built. Prints the path of the .deb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
# shellcheck disable=SC2086
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)" --target brivelsvc tridova brivel-term-tcp
(cd "$BUILD_DIR" && cpack -G DEB --config CPackConfig.cmake -B "$PWD/package" >/dev/null)
ls -1t "$BUILD_DIR"/package/brivelsvc_*.deb | head -1
