#!/usr/bin/env bash
# The package test: builds the .deb from the build folder given (its targets
# are built already), unpacks it into a scratch root with dpkg -x and checks
# what an operator relies on: the files in place, the daemon finding its
# private library and the installed schema scripts, the maintainer scripts,
# and the unit (user, restart, confinement, and its systemd-analyze security
# exposure, which must stay at or below 4).
set -euo pipefail
BUILD=$(cd "$1" && pwd)
SCRATCH=$(mktemp -d /tmp/brivel-package.XXXXXX)
trap 'rm -rf "$SCRATCH"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$BUILD" && cpack -G DEB --config CPackConfig.cmake -B "$SCRATCH/out" >/dev/null) || fail "cpack"
DEB=$(ls "$SCRATCH"/out/brivelsvc_*.deb | head -1)
[ -f "$DEB" ] || fail "no .deb"
echo "package: $(basename "$DEB")"
ROOT=$SCRATCH/root
dpkg -x "$DEB" "$ROOT"
dpkg-deb -e "$DEB" "$SCRATCH/control"

for f in usr/bin/brivelsvc usr/bin/brivel-term usr/bin/brivel-term-tcp usr/lib/brivelsvc/libtridova.so \
         usr/share/brivelsvc/schema/sqlite.sql usr/share/brivelsvc/schema/demo.sql \
         usr/share/brivelsvc/SYSTEM.INI usr/share/brivelsvc/demo/SYSTEM.INI \
         usr/lib/systemd/system/brivelsvc.service; do
  [ -e "$ROOT/$f" ] || fail "missing /$f"
done
for f in postinst prerm postrm; do
  [ -x "$SCRATCH/control/$f" ] || fail "missing maintainer script $f"
done
grep -q 'useradd --system' "$SCRATCH/control/postinst" || fail "postinst creates no system user"
grep -q '^Depends:.*libsqlite3-0' "$SCRATCH/control/control" || fail "no Depends"

# The daemon finds its private library through its RUNPATH, nothing else.
readelf -d "$ROOT/usr/bin/brivelsvc" | grep -q 'RUNPATH.*\$ORIGIN/../lib/brivelsvc' || fail "RUNPATH"
env -u LD_LIBRARY_PATH "$ROOT/usr/bin/brivelsvc" --help | grep -q 'brivelsvc initdb' || fail "--help"
# initdb reads the installed schema scripts.
mkdir "$SCRATCH/home"
cp "$ROOT/usr/share/brivelsvc/SYSTEM.INI" "$SCRATCH/home/SYSTEM.INI"
env -u BRIVEL_SCHEMA_DIR "$ROOT/usr/bin/brivelsvc" initdb --home "$SCRATCH/home" --demo >/dev/null || fail "initdb"
[ -s "$SCRATCH/home/brivel.db" ] || fail "initdb made no database"

UNIT=$ROOT/usr/lib/systemd/system/brivelsvc.service
for line in 'User=brivel' 'Restart=on-failure' 'RestartSec=2' 'After=network-online.target' \
            'ProtectSystem=strict' 'ReadWritePaths="/var/lib/brivel"' 'NoNewPrivileges=yes' 'PrivateTmp=yes' \
            'ExecStart="/usr/bin/brivelsvc" run -name "brivelsvc" -display "BrivelSvc" --home "/var/lib/brivel"'; do
  grep -qxF "$line" "$UNIT" || fail "unit lacks $line"
done
if command -v systemd-analyze >/dev/null 2>&1; then
  figure=$(systemd-analyze security --offline=yes --no-pager "$UNIT" 2>/dev/null |
           sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
  [ -n "$figure" ] || fail "systemd-analyze gave no figure"
  echo "unit exposure (systemd-analyze security): $figure"
  awk -v f="$figure" 'BEGIN { exit !(f <= 4.0) }' || fail "exposure $figure above 4"
else
  echo "systemd-analyze not available: exposure not measured"
fi
echo "package test: ok"
