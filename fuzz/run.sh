#!/usr/bin/env bash
# Builds the link fuzzer with clang (libFuzzer, ASan, UBSan) straight from the
# sources and runs it for a number of seconds.
#
#   bash fuzz/run.sh [SECONDS] [extra libFuzzer flags...]     (default 60 s)
#
# Output goes to fuzz/out/ (binary, corpus, crash files); the corpus grows
# from run to run. Not part of the normal build or test command.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_TO_RUN=${1:-60}
shift || true
OUT=${FUZZ_OUT:-fuzz/out}
CXX=${FUZZ_CXX:-clang++}
mkdir -p "$OUT/corpus"

SOURCES=(
  fuzz/link_fuzz.cpp
  terminal/frame.cpp terminal/encoding.cpp terminal/receive_buffer.cpp
  base/helpers.cpp base/text.cpp base/date_time.cpp base/clock.cpp
  base/currency.cpp base/log.cpp base/log_file_sink.cpp
)
BIN="$OUT/link_fuzz"
if [ ! -x "$BIN" ] || [ -n "$(find "${SOURCES[@]}" terminal/*.h base/*.h -newer "$BIN" 2>/dev/null | head -1)" ]; then
  echo "fuzz: building $BIN"
  # shellcheck disable=SC2046
  "$CXX" -std=c++20 -g -O1 -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I. $(pkg-config --cflags spdlog) \
    "${SOURCES[@]}" -o "$BIN" \
    $(pkg-config --libs spdlog) -lcrypto -pthread
fi

# A few seeds: the example frames, glued, garbage-prefixed and a false mark.
if [ -z "$(ls -A "$OUT/corpus")" ]; then
  printf '\x01\x07\xAA\x00\x0C\x00\x00\x00\x00\x00\x00\xB6\xAA\x09\x00\x1C\x00\x05\x00\x11\x22\x33\x87\xC1' >"$OUT/corpus/transport"
  printf '\x01\x09\x01\x02\xAA\x01\x00\x00\x00\x00\x00\x00\x00\x00\xAA\x00\x0C\x00\x00\x00\x00\x00\x00\xB6\xAA\x09\x00\x1C\x00\x05\x00\x11\x22\x33\x87\xC1' >"$OUT/corpus/false_mark"
  printf '\x00\x03\xAA\x09\x00\x1C\x00\x05\x00\x11\x22\x33\x87\xAA\x09\x00\x1C\x00\x05\x00\x11\x22\x33\x87' >"$OUT/corpus/bare"
fi

echo "fuzz: running for ${SECONDS_TO_RUN}s"
exec "$BIN" -max_total_time="$SECONDS_TO_RUN" -max_len=4096 -print_final_stats=1 \
  -artifact_prefix="$OUT/" "$@" "$OUT/corpus"
