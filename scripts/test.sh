#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, starts a private
# MariaDB server for the database tests and runs every test. The server is
# stopped at the end whatever happened.
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD_DIR=${BUILD_DIR:-build}
export CMAKE_ARGS="-DBRIVEL_WERROR=ON ${CMAKE_ARGS:-}"
bash scripts/build.sh

if [ -x scripts/mariadb-private.sh ]; then
  MARIADB_DIR=$(mktemp -d /tmp/brivel-mariadb.XXXXXX)
  trap 'bash scripts/mariadb-private.sh stop "$MARIADB_DIR" >/dev/null 2>&1 || true; rm -rf "$MARIADB_DIR"' EXIT
  # Prints the environment the database tests read (BRIVEL_TEST_MARIADB_*).
  eval "$(bash scripts/mariadb-private.sh start "$MARIADB_DIR")"
fi

ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)"
