#!/usr/bin/env bash
# TCP load on the terminal link: TERMINALS simulated dining tables (default
# 1000) shake hands with the hub on the demo canteen, then each makes
# REQUESTS round trips (heartbeats and dish requests, one in flight per
# terminal) within SECONDS_MAX. The same load then runs against tcp_echo, a
# minimal Asio server answering frames of the same sizes. Prints both result
# lines (with each server's CPU time per round trip and peak RSS) and the
# rate ratio.
#
#   bench/tcp_load/run.sh                   # builds what it needs under build-bench/
#   BRIVELSVC=build/daemon/brivelsvc bench/tcp_load/run.sh
#   TERMINALS=200 REQUESTS=100 bench/tcp_load/run.sh
#
# Everything listens on 127.0.0.1 only, on ports taken from PORT_RANGE (LOW-HIGH,
# default 20000-29999); the program folder is temporary.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
TERMINALS=${TERMINALS:-1000}
REQUESTS=${REQUESTS:-200}
SECONDS_MAX=${SECONDS_MAX:-60}
LOAD_THREADS=${LOAD_THREADS:-2}
JOBS=${JOBS:-2}

need() { command -v "$1" >/dev/null 2>&1; }
if ! need sqlite3; then
  echo "installing sqlite3 (the fixture needs the shell)" >&2
  apt-get install -y sqlite3 >/dev/null
fi

# The hub.
if [[ -z "${BRIVELSVC:-}" ]]; then
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBRIVEL_BENCH=OFF >/dev/null
  cmake --build "$BUILD" --target brivelsvc -j"$JOBS" >/dev/null
  BRIVELSVC=$BUILD/daemon/brivelsvc
fi
# The load tool and the baseline server.
cmake -S "$ROOT/bench/tcp_load" -B "$BUILD/tcp_load" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD/tcp_load" -j"$JOBS" >/dev/null
LOAD=$BUILD/tcp_load/tcp_load
ECHO=$BUILD/tcp_load/tcp_echo

source "$ROOT/bench/ports.sh"
HOME_DIR=$(mktemp -d /tmp/brivel_tcpload_XXXXXX)
SVC_PID=""
ECHO_PID=""
cleanup() {
  [[ -n "$SVC_PID" ]] && kill "$SVC_PID" 2>/dev/null && wait "$SVC_PID" 2>/dev/null || true
  [[ -n "$ECHO_PID" ]] && kill "$ECHO_PID" 2>/dev/null && wait "$ECHO_PID" 2>/dev/null || true
  rm -rf "$HOME_DIR"
}
trap cleanup EXIT

peak_rss() { awk '/VmHWM/ {print $2 " kB"}' "/proc/$1/status"; }
# CPU ticks (user + system) of a process: fields 14 and 15 of /proc/PID/stat.
cpu_ticks() { sed 's/.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }
# Runs the load against PORT, printing its result line with the server's CPU
# time per round trip and peak RSS.
measure() {  # measure PID PORT RESULT_FILE
  local c0 c1 result trips
  c0=$(cpu_ticks "$1")
  result=$("$LOAD" --port "$2" --terminals "$TERMINALS" --requests "$REQUESTS" --seconds "$SECONDS_MAX" \
    --threads "$LOAD_THREADS")
  c1=$(cpu_ticks "$1")
  echo "$result" >"$3"
  trips=$(sed -n 's/.* round_trips=\([0-9]*\).*/\1/p' <<<"$result")
  echo "$result cpu_us_per_rt=$(awk -v t=$((c1 - c0)) -v hz="$(getconf CLK_TCK)" -v n="${trips:-0}" \
    'BEGIN { printf "%.1f", (n > 0 ? t * 1e6 / hz / n : 0) }') peak_rss=$(peak_rss "$1" | tr -d ' ')"
}

take_port HTTP_PORT
take_port SOCK_PORT
cat >"$HOME_DIR/SYSTEM.INI" <<EOF
[DB1]
sType=SQLite
sDataName=brivel.db
iMaxPoolSize=16
[PORT]
iHttpPort=$HTTP_PORT
iSockPort=$SOCK_PORT
iTimeout=120000
; every simulated terminal connects from 127.0.0.1
iSockMaxPerAddr=0
[MODE]
WorkMode=2
[PLAT]
iPlat=1
[PLAT1]
Url_Prepose=http://127.0.0.1:9
Url_ZorelPlat=http://127.0.0.1:9
EOF
BRIVEL_SCHEMA_DIR=$ROOT/db/schema "$BRIVELSVC" initdb --home "$HOME_DIR" --demo >/dev/null
# Lunch all day, so every dish request prices a real dish; one registered and
# paired dining table per simulated terminal (device codes 101..108 shared).
sqlite3 "$HOME_DIR/brivel.db" <<EOF
UPDATE T_B_MealSet SET fBegin_Time = '1900-01-01 00:00:00.000', fEnd_Time = '1900-01-01 23:59:59.999'
 WHERE fMeal_Id = '2';
DELETE FROM T_B_MealSet WHERE fMeal_Id IN ('1', '3');
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < $TERMINALS - 1)
INSERT INTO T_B_DeviceDentified (fSnNum, FType, FPosid, FMatchId)
SELECT printf('0C1A2B3E%04X', i), 1, CAST(1000 + i AS TEXT), 101 + i % 8 FROM n;
EOF

BRIVEL_HOME=$HOME_DIR "$BRIVELSVC" run --home "$HOME_DIR" >"$HOME_DIR/stdout.txt" 2>&1 &
SVC_PID=$!
# The start-up line is logged even when a port failed to open: wait for the port itself.
wait_port "$SVC_PID" "$SOCK_PORT" 60 || { echo "the hub did not start" >&2; exit 1; }

echo "hub:  $(measure "$SVC_PID" "$SOCK_PORT" "$HOME_DIR/hub.txt")"
kill "$SVC_PID" && wait "$SVC_PID" || true
SVC_PID=""

take_port ECHO_PORT
"$ECHO" --port "$ECHO_PORT" --threads 2 &
ECHO_PID=$!
wait_port "$ECHO_PID" "$ECHO_PORT" 10 || { echo "tcp_echo did not start" >&2; exit 1; }
echo "echo: $(measure "$ECHO_PID" "$ECHO_PORT" "$HOME_DIR/echo.txt")"

rate() { sed -n 's/.* rate=\([0-9]*\).*/\1/p' "$1"; }
awk -v hub="$(rate "$HOME_DIR/hub.txt")" -v echo="$(rate "$HOME_DIR/echo.txt")" \
  'BEGIN { printf "ratio hub/echo = %.2f\n", (echo > 0 ? hub / echo : 0) }'
