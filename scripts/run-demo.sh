#!/usr/bin/env bash
# Builds what the demo runs (the daemon, the cipher library and the terminal
# simulator; no tests, no benchmarks) and runs the service in the foreground
# on the demo canteen. The demo program folder is demo/ (or
# $BRIVEL_DEMO_HOME); its SQLite database is created on the first run. Every
# start re-issues the demo API client's code, so the README examples work on
# every run. Stop with Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
echo "run-demo: building brivelsvc, libtridova and brivel-term-tcp into $BUILD_DIR" \
  "(a first build takes about 10 to 15 minutes on 2 idle cores)"
# shellcheck disable=SC2086
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)" --target brivelsvc tridova brivel-term-tcp
DEMO=${BRIVEL_DEMO_HOME:-$PWD/demo}
mkdir -p "$DEMO"
[ -f "$DEMO/SYSTEM.INI" ] || cp scripts/demo/SYSTEM.INI "$DEMO/SYSTEM.INI"
if [ ! -f "$DEMO/brivel.db" ]; then
  "$BUILD_DIR"/daemon/brivelsvc initdb --home "$DEMO" --demo
fi
# A code is exchanged for a token once per (re)creation: re-create it now, so
# the README's first example answers 9000 again, and fill today's stock board
# when it is empty (the demo data fills the day the database was made).
sqlite3 "$DEMO/brivel.db" <<'SQL'
UPDATE T_B_Client SET FCreate = strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')
 WHERE FClientCode = 'DEMO-BACKOFFICE-0001';
INSERT INTO T_B_RfidBoard (fDate, fPOSID, fDishID, fCount_Total, fCount_Sale, fCount_Reset, fCount_Surplus,
                           fCount_Clear)
SELECT date('now', 'localtime'), CAST(A.fDeviceCode AS TEXT), A.fDishID, 60, 0, 0, 60, 0
  FROM T_B_Dish_AR A
 WHERE A.fMealCode = ((CAST(strftime('%w', 'now', 'localtime') AS INTEGER) + 6) % 7 + 1) || '_2'
   AND NOT EXISTS (SELECT 1 FROM T_B_RfidBoard B WHERE B.fDate = date('now', 'localtime'));
SQL
exec "$BUILD_DIR"/daemon/brivelsvc run --home "$DEMO" --console
