#!/usr/bin/env bash
# Builds a fuzz target with clang (libFuzzer, ASan, UBSan) straight from the
# sources and runs it for a number of seconds.
#
#   bash fuzz/run.sh [TARGET] [SECONDS] [extra libFuzzer flags...]
#
# TARGET: link (default), http, api or json; SECONDS defaults to 60. A first
# argument that is a number is taken as SECONDS for the link target, as
# before there were several targets.
#
# Output goes to fuzz/out/ (binaries, one corpus folder per target, crash
# files prefixed with the target); the corpora grow from run to run. Not part
# of the normal build or test command.
set -euo pipefail
cd "$(dirname "$0")/.."

TARGET="link"
if [[ $# -gt 0 && ! "$1" =~ ^[0-9]+$ ]]; then
  TARGET=$1
  shift
fi
SECONDS_TO_RUN=${1:-60}
shift || true
OUT=${FUZZ_OUT:-fuzz/out}
CXX=${FUZZ_CXX:-clang++}

LOG_SOURCES=(base/log.cpp base/log_queue.cpp base/log_file_sink.cpp base/repeat_filter.cpp base/thread_name.cpp)
TEXT_SOURCES=(base/helpers.cpp base/text.cpp base/date_time.cpp base/clock.cpp base/currency.cpp)
JSON_SOURCES=(base/json_read.cpp base/json_text.cpp)
LIBS=()
EXTRA_FLAGS=()
case "$TARGET" in
  link)
    SOURCES=(fuzz/link_fuzz.cpp terminal/frame.cpp terminal/encoding.cpp terminal/receive_buffer.cpp
             "${TEXT_SOURCES[@]}" "${LOG_SOURCES[@]}")
    MAX_LEN=4096 ;;
  http)
    SOURCES=(fuzz/http_fuzz.cpp endpoints/http_types.cpp "${TEXT_SOURCES[@]}" "${LOG_SOURCES[@]}")
    MAX_LEN=8192 ;;
  api)
    SOURCES=(fuzz/api_fuzz.cpp endpoints/http_types.cpp api/envelope.cpp api/method_skeleton.cpp
             api/device_request.cpp "${TEXT_SOURCES[@]}" "${JSON_SOURCES[@]}" "${LOG_SOURCES[@]}")
    LIBS=(-lboost_json)
    # device_request.cpp is linked without the run context it can reach
    # (api_fuzz.cpp stands in for GAppRunClass); UBSan's vptr check would
    # want that class's type information.
    EXTRA_FLAGS=(-fno-sanitize=vptr)
    MAX_LEN=4096 ;;
  json)
    SOURCES=(fuzz/json_fuzz.cpp "${TEXT_SOURCES[@]}" "${JSON_SOURCES[@]}" "${LOG_SOURCES[@]}")
    LIBS=(-lboost_json)
    MAX_LEN=4096 ;;
  *)
    echo "unknown fuzz target '$TARGET' (link, http, api, json)" >&2
    exit 2 ;;
esac
CORPUS=$OUT/corpus_$TARGET
# The link target's corpus kept its old name.
[[ "$TARGET" == link && -d "$OUT/corpus" && ! -d "$CORPUS" ]] && mv "$OUT/corpus" "$CORPUS"
mkdir -p "$CORPUS"

BIN="$OUT/${TARGET}_fuzz"
if [ ! -x "$BIN" ] || [ -n "$(find "${SOURCES[@]}" fuzz/run.sh ./*/*.h -newer "$BIN" 2>/dev/null | head -1)" ]; then
  echo "fuzz: building $BIN"
  # shellcheck disable=SC2046
  "$CXX" -std=c++20 -g -O1 -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined "${EXTRA_FLAGS[@]}" \
    -I. $(pkg-config --cflags fmt) \
    "${SOURCES[@]}" -o "$BIN" \
    $(pkg-config --libs fmt) "${LIBS[@]}" -lcrypto -pthread
fi

# A few seeds when the corpus is new.
seed() { printf '%b' "$2" >"$CORPUS/$1"; }
if [ -z "$(ls -A "$CORPUS")" ]; then
  case "$TARGET" in
    link)
      seed transport '\x01\x07\xAA\x00\x0C\x00\x00\x00\x00\x00\x00\xB6\xAA\x09\x00\x1C\x00\x05\x00\x11\x22\x33\x87\xC1'
      seed false_mark '\x01\x09\x01\x02\xAA\x01\x00\x00\x00\x00\x00\x00\x00\x00\xAA\x00\x0C\x00\x00\x00\x00\x00\x00\xB6\xAA\x09\x00\x1C\x00\x05\x00\x11\x22\x33\x87\xC1'
      seed bare '\x00\x03\xAA\x09\x00\x1C\x00\x05\x00\x11\x22\x33\x87\xAA\x09\x00\x1C\x00\x05\x00\x11\x22\x33\x87' ;;
    http)
      seed form '\x05POST /device.do?a=1 HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 46\r\n\r\nmethod=brivel.device.heartbeat&biz_content=%7B%7D'
      seed chunked '\x21POST /device.do HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n6;ext=1\r\nsign=0\r\n5\r\n0&a=b\r\n0\r\nTrailer: t\r\n\r\nGET /metrics?x=%41%zz+y HTTP/1.1\r\nhost: a\r\nHOST: b\r\nConnection: close\r\n\r\n'
      seed pipelined '\x92GET /a?method=x&METHOD=y HTTP/1.0\r\n\r\nPOST /b HTTP/1.1\r\nContent-Type: multipart/form-data\r\nContent-Length: 3\r\n\r\nx=1' ;;
    api)
      seed heartbeat '\x05method=brivel.device.heartbeat\nbiz_content=%7B%22token%22%3A%22abc%22%7D&version=1.0'
      seed onmeter '\x0Dmethod=brivel.device.onmeter&timestamp=1\nbiz_content={"token":"t","tagcode":"E004","amount":" 350 ","x":[1,2.5e3,{"y":null}],"m":1e400}'
      seed wrong '\x00\nmethod=brivel.device.onmeter&biz_content={}&sign=00'
      seed gateway '\x09app_id=1&method=brivel.devices.list\nbiz_content={"a":-9223372036854775808,"b":18446744073709551615}&app_auth_token=ab' ;;
    json)
      seed object '{"token":"abc","amount":350,"x":[1,-2.5e-7,true,false,null,"\\u4e2d"],"y":{"z":{}}}'
      seed repeated '{"a":1,"a":{"b":2,"b":3},"c":[{"d":1,"d":2}]}'
      seed numbers '[0,-0,1e308,1e999,18446744073709551615,-9223372036854775809,0.1,123456789012345678901234567890]' ;;
  esac
fi

echo "fuzz: running $TARGET for ${SECONDS_TO_RUN}s"
exec "$BIN" -max_total_time="$SECONDS_TO_RUN" -max_len="$MAX_LEN" -print_final_stats=1 \
  -artifact_prefix="$OUT/${TARGET}-" "$@" "$CORPUS"
