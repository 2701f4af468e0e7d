#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Idempotent: asks apt only for what is missing, and refreshes the package
# lists only when something is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config ccache git
  libboost1.81-dev libboost-json1.81-dev
  libfmt-dev
  libssl-dev libcurl4-openssl-dev
  libsqlite3-dev sqlite3
  unixodbc unixodbc-dev odbc-mariadb tdsodbc
  mariadb-server mariadb-client
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-jsonschema curl
  chromium fonts-noto-cjk
  dpkg-dev fakeroot
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"

# The MariaDB package starts a system server; the tests run a private one.
# Stop only a server this run has just installed: a host whose canteen
# database is the system MariaDB keeps it running.
for p in "${missing[@]}"; do
  if [ "$p" = mariadb-server ] && command -v systemctl >/dev/null 2>&1; then
    $SUDO systemctl disable --now mariadb >/dev/null 2>&1 || true
  fi
done
