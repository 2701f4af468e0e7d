#!/usr/bin/env bash
# HTTP load on the device API, measured against nginx on the same machine in
# the same run (everything on 127.0.0.1):
#   (a) the signed answer to a wrong signature (no database) against nginx
#       returning a body of the same size;
#   (b) correctly signed "brivel.device.onmeter" requests, each for another
#       registered tag, against nginx returning a body of the size of an
#       onmeter answer; then the service's RSS, and the tag-link rows written
#       against the priced answers (they must be equal).
# With DEVICES=N (N >= 8) also (c): "brivel.devices.list" through the gateway
# with N devices in all, one connection, against nginx returning the same
# answer; the figure is CPU time per call.
# nginx serves the hub's answers as static files from the work folder and runs
# as the invoking user with its own configuration (no system service). Every
# result line carries the server's CPU time per request (cpu_us_per_req, from
# /proc: the hub's process, or nginx's master and workers).
# Installs wrk and nginx when missing (apt-get; sudo when not root).
#
# Environment: BRIVEL_BUILD (build folder, default build), CONNS (64),
# THREADS (wrk threads, 2), DURATION (wrk -d, 15s), TAGS (registered bench
# tags and onmeter bodies, 400000), DURABILITY ([JOURNAL] iDurability of the
# service: 0 default, 1 fdatasync before each answer), DEVICES (0: no devices
# list load), WRONG_SIGN=0 skips load (a), KEEP=1 keeps the work folder, PORT_RANGE (LOW-HIGH, default
# 20000-29999: where the listening ports are taken).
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
DEVICES=${DEVICES:-0}
WRONG_SIGN=${WRONG_SIGN:-1}
GATEWAY_KEY=BenchGatewayKey01
CLK_TCK=$(getconf CLK_TCK)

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
[PLAT0]
signkey=$GATEWAY_KEY
EOF
BRIVEL_SCHEMA_DIR=$ROOT/db/schema "$BIN" initdb --home "$WORK" --demo >/dev/null
sqlite3 "$WORK/brivel.db" <<EOF
UPDATE T_B_MealSet SET fBegin_Time = '1900-01-01 00:00:00.000', fEnd_Time = '1900-01-01 23:59:59.999' WHERE fMeal_Id = '2';
DELETE FROM T_B_MealSet WHERE fMeal_Id IN ('1', '3');
UPDATE T_B_Dish_AR SET fDishID = '100202' WHERE fDeviceCode = 101;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $TAGS)
INSERT INTO T_B_RfidTag (fUID, fClassCode) SELECT printf('B%015d', i), 1 FROM n;
EOF
if [ "$DEVICES" -gt 8 ]; then
  # The demo has 8 dining tables in groups 1 and 2 (both seen by its API client).
  sqlite3 "$WORK/brivel.db" <<EOF
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $DEVICES - 8)
INSERT INTO T_B_Match (FMatchID, FGroupID, FMatchName) SELECT 10000 + i, 1 + i % 2, printf('T%d', i) FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $DEVICES - 8)
INSERT INTO T_B_DeviceDentified (fSnNum, FType, FPosid, FMatchId)
SELECT printf('0C1A2B3F%04X', i), 1, CAST(10000 + i AS TEXT), 10000 + i FROM n;
EOF
fi

"$BIN" run --home "$WORK" >"$WORK/stdout.log" 2>&1 &
SVC_PID=$!
# The start-up line is logged even when a port failed to open: wait for the ports themselves.
{ wait_port "$SVC_PID" "$HTTP_PORT" 90 && wait_port "$SVC_PID" "$SOCK_PORT" 10; } || { log "service did not start"; exit 1; }

post() { curl -s -X POST --data-binary "$2" -H 'Content-Type: application/x-www-form-urlencoded' "http://127.0.0.1:$1/device.do"; }
post_gw() { curl -s -X POST --data-binary "$1" -H 'Content-Type: application/x-www-form-urlencoded' "http://127.0.0.1:$HTTP_PORT/gateway.do"; }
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
if [ "$DEVICES" -gt 0 ]; then
  # The demo's API client, its gateway token, and the signed devices list request.
  GW_TOKEN=$(post_gw "$(BRIVEL_GATEWAY_KEY=$GATEWAY_KEY python3 "$HERE/sign_form.py" gateway brivel.auth.token \
    '{"app_auth_code":"DEMO-BACKOFFICE-0001"}' '')" | python3 -c \
    'import json,sys; print((json.loads(sys.stdin.read()).get("private_response") or {}).get("app_auth_token", ""))')
  [ -n "$GW_TOKEN" ] || { log "gateway token not issued"; exit 1; }
  BRIVEL_GATEWAY_KEY=$GATEWAY_KEY python3 "$HERE/sign_form.py" gateway brivel.devices.list '{}' "$GW_TOKEN" \
    >"$WORK/devices.form"
  post_gw "$(cat "$WORK/devices.form")" >"$WORK/devices.answer"
  grep -q '"code":"9000"' "$WORK/devices.answer" || { log "devices list failed: $(head -c 300 "$WORK/devices.answer")"; exit 1; }
  log "devices list: $(grep -o '"devicecode"' "$WORK/devices.answer" | wc -l) devices, $(wc -c <"$WORK/devices.answer") bytes"
fi

# ---- nginx serving the answers as static files, two workers like the service's two I/O threads
mkdir -p "$WORK/nginx/www"
cp "$WORK/wrong_sign.answer" "$WORK/nginx/www/wrong_sign.do"
cp "$WORK/onmeter.answer" "$WORK/nginx/www/onmeter.do"
[ ! -f "$WORK/devices.answer" ] || cp "$WORK/devices.answer" "$WORK/nginx/www/devices.do"
# Run as root, nginx would hand its workers to an unprivileged user that cannot read the work folder.
NGINX_USER=""
[ "$(id -u)" -ne 0 ] || NGINX_USER="user $(id -un) $(id -gn);"
cat >"$WORK/nginx/nginx.conf" <<EOF
$NGINX_USER
worker_processes 2;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log $WORK/nginx/access.log;
  client_body_temp_path $WORK/nginx/body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  default_type application/json;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $WORK/nginx/www;
    # The loads POST like the terminals do; a static file answers a POST with 405 unless told otherwise.
    error_page 405 =200 \$uri;
  }
}
EOF
nginx -e "$WORK/nginx/error.log" -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" -g 'daemon off;' &
NGINX_PID=$!
wait_port "$NGINX_PID" "$NGINX_PORT" 10 || { log "nginx did not start: $(cat "$WORK/nginx/error.log")"; exit 1; }
for f in wrong_sign onmeter; do
  cmp -s <(curl -s -X POST -d x "http://127.0.0.1:$NGINX_PORT/$f.do") "$WORK/$f.answer" ||
    { log "nginx body of $f differs"; exit 1; }
done

# CPU ticks (user + system) of the processes: fields 14 and 15 of /proc/PID/stat.
cpu_ticks() {
  local total=0 pid
  for pid in "$@"; do
    [ -r "/proc/$pid/stat" ] || continue
    total=$((total + $(sed 's/.*) //' "/proc/$pid/stat" | awk '{print $12 + $13}')))
  done
  echo "$total"
}
server_pids() {  # the service, or nginx's master and workers
  if [ "$1" = svc ]; then echo "$SVC_PID"; else echo "$NGINX_PID $(ps -o pid= --ppid "$NGINX_PID" | tr '\n' ' ')"; fi
}

load() {  # load NAME URL SCRIPT BODY_FILE [CONNS]
  log "== $1  load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  local pids c0 c1 r requests
  pids=$(server_pids "${1%%_*}")
  # shellcheck disable=SC2086
  c0=$(cpu_ticks $pids)
  BRIVEL_BODY_FILE=$4 BRIVEL_TAIL_FILE=$WORK/onmeter_tail.form wrk -t"$THREADS" -c"${5:-$CONNS}" -d"$DURATION" \
    --latency -s "$HERE/$3" "$2" >"$WORK/$1.wrk" 2>&1
  # shellcheck disable=SC2086
  c1=$(cpu_ticks $pids)
  r=$(grep '^RESULT' "$WORK/$1.wrk") || { cat "$WORK/$1.wrk" >&2; exit 1; }
  requests=$(sed -n 's/.*requests=\([0-9]*\).*/\1/p' <<<"$r")
  printf '%-18s %s cpu_us_per_req=%s\n' "$1" "${r#RESULT }" \
    "$(awk -v t=$((c1 - c0)) -v hz="$CLK_TCK" -v n="$requests" 'BEGIN { printf "%.1f", (n > 0 ? t * 1e6 / hz / n : 0) }')"
}
rss() { awk '/^VmRSS|^VmHWM/ {printf "%s %d MiB  ", $1, $2 / 1024}' "/proc/$SVC_PID/status"; echo; }

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(awk '/MemTotal/ {printf "%d GiB", $2/1048576}' /proc/meminfo)"
echo "wrk -t$THREADS -c$CONNS -d$DURATION; service pid $SVC_PID; $TAGS bench tags; journal durability $DURABILITY; $DEVICES devices"
echo "service RSS before load: $(rss)"
if [ "$WRONG_SIGN" = 1 ]; then
  load nginx_wrong_sign "http://127.0.0.1:$NGINX_PORT/wrong_sign.do" fixed_post.lua "$WORK/wrong_sign.form"
  load svc_wrong_sign "http://127.0.0.1:$HTTP_PORT/device.do" fixed_post.lua "$WORK/wrong_sign.form"
fi
BRIVEL_CYCLE=1 load nginx_onmeter "http://127.0.0.1:$NGINX_PORT/onmeter.do" onmeter.lua "$WORK/onmeter.forms"
ROWS_BEFORE=$(sqlite3 "$WORK/brivel.db" "SELECT COUNT(*) FROM T_B_RfidLink")
load svc_onmeter "http://127.0.0.1:$HTTP_PORT/device.do" onmeter.lua "$WORK/onmeter.forms"
echo "service RSS after load: $(rss)"
if [ "$DEVICES" -gt 0 ]; then
  # One connection: the CPU time of one call at a time.
  THREADS=1 load nginx_devices "http://127.0.0.1:$NGINX_PORT/devices.do" fixed_post.lua "$WORK/devices.form" 1
  THREADS=1 load svc_devices "http://127.0.0.1:$HTTP_PORT/gateway.do" fixed_post.lua "$WORK/devices.form" 1
fi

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
