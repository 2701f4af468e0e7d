#!/usr/bin/env bash
# HTTP load on the device API, measured against nginx on the same machine in
# the same run (everything on 127.0.0.1):
#   (a) the signed answer to a wrong signature (no database) against nginx
#       returning a body of the same size;
#   (b) correctly signed "brivel.device.onmeter" requests, each for another
#       registered tag, against nginx returning a body of the size of an
#       onmeter answer; then the service's RSS, and the tag-link rows written
#       against the priced answers (they must be equal).
# Installs wrk and nginx when missing (apt-get; sudo when not root).
#
# Environment: BRIVEL_BUILD (build folder, default build), CONNS (64),
# THREADS (wrk threads, 2), DURATION (wrk -d, 15s), TAGS (registered bench
# tags and onmeter bodies, 400000), DURABILITY ([JOURNAL] iDurability of the
# service: 0 default, 1 fdatasync before each answer), KEEP=1 keeps the work
# folder, PORT_RANGE (LOW-HIGH, default 20000-29999: where the listening ports are taken).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
BUILD=${BRIVEL_BUILD:-$ROOT/build}
BIN=$BUILD/daemon/brivelsvc
CONNS=${CONNS:-64}
THREADS=${THREADS:-2}
DURATION=${DURATION:-15s}
TAGS=${TAGS:-400000}
DURABILITY=${DURABILITY:-0}

log() { printf '%s\n' "$*" >&2; }

install_tools() {
  command -v wrk >/dev/null && command -v nginx >/dev/null && return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq wrk nginx-light >/dev/null
  # The package's own server is not wanted: only private instances run here.
  $sudo systemctl disable --now nginx >/dev/null 2>&1 || true
}

source "$HERE/../ports.sh"

# Waits (bounded) until the command succeeds.
wait_for() {
  local seconds=$1; shift
  local end=$((SECONDS + seconds))
  until "$@"; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.2
  done
}

[ -x "$BIN" ] || { log "no $BIN (build first, or set BRIVEL_BUILD)"; exit 1; }
install_tools

WORK=$(mktemp -d /tmp/brivel_load_XXXXXX)
SVC_PID=""
NGINX_PID=""
cleanup() {
  [ -n "$SVC_PID" ] && kill "$SVC_PID" 2>/dev/null && wait "$SVC_PID" 2>/dev/null || true
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null || true
  [ "${KEEP:-0}" = 1 ] && log "kept $WORK" || rm -rf "$WORK"
}
trap cleanup EXIT

take_port HTTP_PORT
take_port SOCK_PORT
take_port NGINX_PORT
# Pricing stops a second before wrk does, so that every pricing sent is answered (onmeter.lua).
PRICE_SECONDS=$(( ${DURATION%s} - 1 ))
export BRIVEL_LOAD_DIR=$HERE BRIVEL_THREADS=$THREADS BRIVEL_PRICE_SECONDS=$PRICE_SECONDS

# ---- the service on the demo canteen
# Lunch lasts all day and dining table 1 (device code 101) serves 100202, so
# metertype 22 prices the same dish whenever the bench runs; TAGS more tags.
cat >"$WORK/SYSTEM.INI" <<EOF
[DB1]
sType=SQLite
sDataName=brivel.db
iMaxPoolSize=8
[PORT]
iHttpPort=$HTTP_PORT
iSockPort=$SOCK_PORT
iTimeout=12000
[MODE]
WorkMode=2
[PLAT]
iPlat=0
[OTHER]
iStoken=30000
iLogLevel=6
[JOURNAL]
iDurability=$DURABILITY
EOF
BRIVEL_SCHEMA_DIR=$ROOT/db/schema "$BIN" initdb --home "$WORK" --demo >/dev/null
sqlite3 "$WORK/brivel.db" <<EOF
UPDATE T_B_MealSet SET fBegin_Time = '1900-01-01 00:00:00.000', fEnd_Time = '1900-01-01 23:59:59.999' WHERE fMeal_Id = '2';
DELETE FROM T_B_MealSet WHERE fMeal_Id IN ('1', '3');
UPDATE T_B_Dish_AR SET fDishID = '100202' WHERE fDeviceCode = 101;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $TAGS)
INSERT INTO T_B_RfidTag (fUID, fClassCode) SELECT printf('B%015d', i), 1 FROM n;
EOF

"$BIN" run --home "$WORK" >"$WORK/stdout.log" 2>&1 &
SVC_PID=$!
# The start-up line is logged even when a port failed to open: wait for the ports themselves.
{ wait_port "$SVC_PID" "$HTTP_PORT" 90 && wait_port "$SVC_PID" "$SOCK_PORT" 10; } || { log "service did not start"; exit 1; }

post() { curl -s -X POST --data-binary "$2" -H 'Content-Type: application/x-www-form-urlencoded' "http://127.0.0.1:$1/device.do"; }
json_member() { python3 -c 'import json,sys; print(json.loads(sys.stdin.read()).get(sys.argv[1], ""))' "$1"; }

TOKEN=$(post "$HTTP_PORT" "$(python3 "$HERE/sign_form.py" one brivel.device.handshake '{"sn":"0C1A2B3C0001","type":129}')" |
  json_member token)
[ ${#TOKEN} -eq 32 ] || { log "handshake failed"; exit 1; }
current_dish() {
  post "$HTTP_PORT" "$(python3 "$HERE/sign_form.py" one brivel.device.getdish "{\"token\":\"$TOKEN\"}")" |
    grep -q '"subcode":"00"'
}
wait_for 30 current_dish || { log "no current dish"; exit 1; }

# The two answers the nginx baselines return, byte for byte.
WRONG_SIGN_FORM="method=brivel.device.onmeter&biz_content=%7B%7D&sign=00"
printf '%s' "$WRONG_SIGN_FORM" >"$WORK/wrong_sign.form"
post "$HTTP_PORT" "$WRONG_SIGN_FORM" >"$WORK/wrong_sign.answer"
post "$HTTP_PORT" "$(python3 "$HERE/sign_form.py" one brivel.device.onmeter \
  "{\"token\":\"$TOKEN\",\"tagcode\":\"E004015000000001\",\"amount\":350}")" >"$WORK/onmeter.answer"
grep -q '"subcode":"00"' "$WORK/onmeter.answer" || { log "onmeter probe failed: $(cat "$WORK/onmeter.answer")"; exit 1; }
python3 "$HERE/sign_form.py" onmeter "$TOKEN" 1 "$TAGS" >"$WORK/onmeter.forms"
python3 "$HERE/sign_form.py" one brivel.device.onmeter \
  "{\"token\":\"$TOKEN\",\"tagcode\":\"E0040150FFFFFFFF\",\"amount\":350}" >"$WORK/onmeter_tail.form"

# ---- nginx with both bodies in memory, two workers like the service's two I/O threads
nginx_literal() { sed -e "s/'/\\\\'/g" "$1"; }
mkdir -p "$WORK/nginx"
cat >"$WORK/nginx/nginx.conf" <<EOF
worker_processes 2;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log $WORK/nginx/access.log;
  client_body_temp_path $WORK/nginx/body;
  default_type application/json;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    location = /wrong_sign.do { return 200 '$(nginx_literal "$WORK/wrong_sign.answer")'; }
    location = /onmeter.do { return 200 '$(nginx_literal "$WORK/onmeter.answer")'; }
  }
}
EOF
nginx -c "$WORK/nginx/nginx.conf" -g 'daemon off;' &
NGINX_PID=$!
wait_for 10 curl -sf -X POST -d x "http://127.0.0.1:$NGINX_PORT/wrong_sign.do" -o /dev/null || { log "nginx did not start"; exit 1; }
cmp -s <(curl -s -X POST -d x "http://127.0.0.1:$NGINX_PORT/onmeter.do") "$WORK/onmeter.answer" ||
  { log "nginx body differs"; exit 1; }

# CPU time (user + system, clock ticks) the service has used so far.
svc_ticks() { awk '{print $14 + $15}' "/proc/$SVC_PID/stat"; }
load() {  # load NAME URL SCRIPT BODY_FILE
  log "== $1  load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  local t0
  t0=$(svc_ticks)
  BRIVEL_BODY_FILE=$4 BRIVEL_TAIL_FILE=$WORK/onmeter_tail.form wrk -t"$THREADS" -c"$CONNS" -d"$DURATION" --latency -s "$HERE/$3" "$2" >"$WORK/$1.wrk" 2>&1
  local r cpu=""
  r=$(grep '^RESULT' "$WORK/$1.wrk") || { cat "$WORK/$1.wrk" >&2; exit 1; }
  # The service's CPU per request while it was the one under load.
  if [[ $1 == svc_* ]]; then
    cpu=$(awk -v t="$(($(svc_ticks) - t0))" -v hz="$(getconf CLK_TCK)" -v r="$r" 'BEGIN {
      match(r, /requests=[0-9]+/); n = substr(r, RSTART + 9, RLENGTH - 9);
      if (n > 0) printf " svc_cpu_us_per_req=%.1f", t * 1e6 / hz / n }')
  fi
  printf '%-18s %s%s\n' "$1" "${r#RESULT }" "$cpu"
}
rss() { awk '/^VmRSS|^VmHWM/ {printf "%s %d MiB  ", $1, $2 / 1024}' "/proc/$SVC_PID/status"; echo; }

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(awk '/MemTotal/ {printf "%d GiB", $2/1048576}' /proc/meminfo)"
echo "wrk -t$THREADS -c$CONNS -d$DURATION; service pid $SVC_PID; $TAGS bench tags; journal durability $DURABILITY"
echo "service RSS before load: $(rss)"
load nginx_wrong_sign "http://127.0.0.1:$NGINX_PORT/wrong_sign.do" fixed_post.lua "$WORK/wrong_sign.form"
load svc_wrong_sign "http://127.0.0.1:$HTTP_PORT/device.do" fixed_post.lua "$WORK/wrong_sign.form"
BRIVEL_CYCLE=1 load nginx_onmeter "http://127.0.0.1:$NGINX_PORT/onmeter.do" onmeter.lua "$WORK/onmeter.forms"
ROWS_BEFORE=$(sqlite3 "$WORK/brivel.db" "SELECT COUNT(*) FROM T_B_RfidLink")
load svc_onmeter "http://127.0.0.1:$HTTP_PORT/device.do" onmeter.lua "$WORK/onmeter.forms"
echo "service RSS after load: $(rss)"

PRICED=$(sed -n 's/.* priced=\([0-9]*\).*/\1/p' "$WORK/svc_onmeter.wrk")
EXHAUSTED=$(sed -n 's/.* exhausted=\([0-9]*\).*/\1/p' "$WORK/svc_onmeter.wrk")
rows() { echo $(($(sqlite3 "$WORK/brivel.db" "SELECT COUNT(*) FROM T_B_RfidLink") - ROWS_BEFORE)); }
drained() { [ "$(rows)" -ge "$PRICED" ]; }
START=$SECONDS
wait_for 600 drained || true
sleep 1  # a later row would show a pricing counted twice
echo "priced answers: $PRICED  link rows written: $(rows)  (the last row $((SECONDS - START - 1)) s after the load)"
[ "$EXHAUSTED" = 0 ] || echo "WARNING: $EXHAUSTED wrk threads ran out of bodies (raise TAGS)"
echo "service RSS after drain: $(rss)"
[ "$(rows)" = "$PRICED" ]
