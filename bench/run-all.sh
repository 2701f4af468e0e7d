#!/usr/bin/env bash
# One command for the hub-against-anchor table: builds the Release pieces it
# needs, runs each anchor and the hub in alternation (paired runs in the same
# minutes), and prints the ratios with the machine load.
#
#   bash bench/run-all.sh            # 3 paired runs a row, median printed
#   bash bench/run-all.sh --quick    # 1 run of a few seconds each: checks the
#                                    # script, the figures mean little
#   bash bench/run-all.sh --runs 5 --no-build
#
# Rows (each a pair; the pair order is anchor first, hub second):
#   onmeter       wrk -t2 -c64, nginx serving the hub's onmeter answer as a
#                 static file vs correctly signed "brivel.device.onmeter"
#                 pricing requests (journal level 0, the default)
#   wrong sign    the same nginx vs a request failing its signature check
#   TCP 1000/4000 the Asio echo server (bench/tcp_load/tcp_echo) vs the hub's
#                 terminal link, 1 000 and 4 000 terminals
#   devices list  one connection, nginx serving the same answer vs
#                 "brivel.devices.list" with 2 000 devices: CPU per call
#   journal 1     pricing with [JOURNAL] iDurability=1 (fdatasync before each
#                 answer) against nginx and against level 0 of the same run
# and then the journal's own cost per append (journal_bench).
#
# Environment: BUILD (default build-release), JOBS (build jobs, 2),
# PORT_RANGE (see bench/ports.sh), KEEP_RESULTS=1 keeps the raw outputs.
# The hub is always waited for by its port answering (bench/ports.sh).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-release}
JOBS=${JOBS:-2}

RUNS=3
QUICK=0
DO_BUILD=1
while [[ $# -gt 0 ]]; do
  case "$1" in
    --quick) QUICK=1; RUNS=1 ;;
    --runs) RUNS=$2; shift ;;
    --no-build) DO_BUILD=0 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done

if [[ $QUICK = 1 ]]; then
  HTTP_DURATION=3s; TAGS=60000; TCP_REQUESTS=20; TCP_SECONDS=30; JOURNAL_MIN_TIME=0.05
else
  HTTP_DURATION=15s; TAGS=400000; TCP_REQUESTS=200; TCP_SECONDS=120; JOURNAL_MIN_TIME=0.5
fi
DEVICES=2000

log() { printf '[run-all %s] %s\n' "$(date +%H:%M:%S)" "$*" >&2; }
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }

# 4 000 terminals need as many descriptors in the hub and in the load tool.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

if [[ $DO_BUILD = 1 ]]; then
  log "building Release pieces in $BUILD"
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBRIVEL_BENCH=ON >/dev/null
  cmake --build "$BUILD" -j"$JOBS" --target brivelsvc journal_bench >/dev/null
  cmake -S "$ROOT/bench/tcp_load" -B "$BUILD/tcp_load" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$BUILD/tcp_load" -j"$JOBS" >/dev/null
fi
BIN=$BUILD/daemon/brivelsvc
for f in "$BIN" "$BUILD/bench/journal_bench" "$BUILD/tcp_load/tcp_load" "$BUILD/tcp_load/tcp_echo"; do
  [[ -x "$f" ]] || { log "missing $f (run without --no-build)"; exit 1; }
done

OUT=$(mktemp -d /tmp/brivel_runall_XXXXXX)
[[ "${KEEP_RESULTS:-0}" = 1 ]] || trap 'rm -rf "$OUT"' EXIT
echo "load $(loadavg)" >"$OUT/load_start"

# One step of a run; its output (stdout and stderr) goes to OUT/NAME_RUN.txt,
# with the load average before and after. A failed step is noted, not fatal:
# the table shows what was measured.
step() {  # step NAME RUN command...
  local name=$1 run=$2 file=$OUT/$1_$2.txt
  shift 2
  log "run $run: $name (load $(loadavg))"
  { echo "load_before $(loadavg)"; } >"$file"
  if "$@" >>"$file" 2>&1; then
    echo "status ok" >>"$file"
  else
    echo "status failed" >>"$file"
    log "  $name failed, see the tail:"
    tail -5 "$file" >&2
  fi
  echo "load_after $(loadavg)" >>"$file"
}

for ((run = 1; run <= RUNS; run++)); do
  step http0 "$run" env BRIVEL_BUILD="$BUILD" DURATION="$HTTP_DURATION" TAGS="$TAGS" DURABILITY=0 \
    DEVICES="$DEVICES" bash "$ROOT/bench/http_load/run.sh"
  step http1 "$run" env BRIVEL_BUILD="$BUILD" DURATION="$HTTP_DURATION" TAGS="$TAGS" DURABILITY=1 \
    WRONG_SIGN=0 bash "$ROOT/bench/http_load/run.sh"
  for terminals in 1000 4000; do
    step "tcp$terminals" "$run" env BUILD="$BUILD" BRIVELSVC="$BIN" TERMINALS="$terminals" \
      REQUESTS="$TCP_REQUESTS" SECONDS_MAX="$TCP_SECONDS" bash "$ROOT/bench/tcp_load/run.sh"
  done
done
log "journal_bench"
step journal 1 "$BUILD/bench/journal_bench" --benchmark_min_time="$JOURNAL_MIN_TIME"
echo "load $(loadavg)" >"$OUT/load_end"

python3 - "$OUT" "$RUNS" "$QUICK" <<'PY'
import glob, os, re, statistics, sys

out, runs, quick = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1"

def fields(line):
    return {k: v for k, v in re.findall(r"(\w+)=([\w.]+)", line)}

def read(name):
    """Per run: {line label: fields}, plus the load averages and status."""
    res = []
    for run in range(1, runs + 1):
        path = os.path.join(out, "%s_%d.txt" % (name, run))
        d = {}
        if os.path.exists(path):
            for line in open(path, encoding="utf-8", errors="replace"):
                parts = line.split()
                if not parts:
                    continue
                if parts[0] in ("load_before", "load_after", "status"):
                    d[parts[0]] = " ".join(parts[1:])
                elif "=" in line and re.match(r"^(nginx_|svc_)\w+\s", line):
                    d[parts[0]] = fields(line)
                elif parts[0] in ("hub:", "echo:"):
                    d[parts[0][:-1]] = fields(line)
        res.append(d)
    return res

def num(d, *keys):
    try:
        for k in keys:
            d = d[k]
        return float(d)
    except (KeyError, TypeError, ValueError):
        return None

def med(values):
    v = [x for x in values if x is not None]
    return statistics.median(v) if v else None

def span(values, fmt):
    v = [x for x in values if x is not None]
    if not v:
        return "n/a"
    m = fmt(statistics.median(v))
    return m if len(v) == 1 else "%s (%s–%s)" % (m, fmt(min(v)), fmt(max(v)))

def ratio_of(pairs):
    return [a / b if a is not None and b else None for a, b in pairs]

k = lambda x: "%.1f k" % (x / 1000)
us = lambda x: "%.1f µs" % x
ms = lambda x: "%.2f ms" % x
r2 = lambda x: "%.2f" % x
mib = lambda x: "%.0f MiB" % (x / 1024)

http0, http1 = read("http0"), read("http1")
tcp = {t: read("tcp%d" % t) for t in (1000, 4000)}
rows = []

def http_row(goal, data, label):
    n_rps = [num(d, "nginx_" + label, "rps") for d in data]
    s_rps = [num(d, "svc_" + label, "rps") for d in data]
    n_p99 = [num(d, "nginx_" + label, "p99_us") for d in data]
    s_p99 = [num(d, "svc_" + label, "p99_us") for d in data]
    n_cpu = [num(d, "nginx_" + label, "cpu_us_per_req") for d in data]
    s_cpu = [num(d, "svc_" + label, "cpu_us_per_req") for d in data]
    anchor = "nginx %s req/s, %s CPU/req, p99 %s" % (span(n_rps, k), span(n_cpu, us),
                                                     span([x / 1000 if x else None for x in n_p99], ms))
    now = "%s req/s, %s CPU/req, p99 %s (%s × nginx)" % (
        span(s_rps, k), span(s_cpu, us), span([x / 1000 if x else None for x in s_p99], ms),
        span(ratio_of(zip(s_p99, n_p99)), r2))
    rows.append((goal, anchor, now, span(ratio_of(zip(s_rps, n_rps)), r2)))

http_row("`brivel.device.onmeter`, wrk -t2 -c64: ≥ 0.5, p99 ≤ 1.5 ×", http0, "onmeter")
http_row("a request that fails its signature check: ≥ 0.5", http0, "wrong_sign")

for t, goal in ((1000, "TCP link, 1 000 terminals: ≥ 0.5"),
                (4000, "TCP link, 4 000 terminals: p99 ≤ 2 × echo's, RSS < 150 MB")):
    data = tcp[t]
    e_rate = [num(d, "echo", "rate") for d in data]
    h_rate = [num(d, "hub", "rate") for d in data]
    e_p99 = [num(d, "echo", "p99_ms") for d in data]
    h_p99 = [num(d, "hub", "p99_ms") for d in data]
    h_cpu = [num(d, "hub", "cpu_us_per_rt") for d in data]
    e_cpu = [num(d, "echo", "cpu_us_per_rt") for d in data]
    h_rss = [float(d["hub"]["peak_rss"].rstrip("kB")) if "hub" in d and "peak_rss" in d["hub"] else None for d in data]
    anchor = "echo %s round trips/s, %s CPU/rt, p99 %s" % (span(e_rate, k), span(e_cpu, us), span(e_p99, ms))
    now = "%s/s, %s CPU/rt, p99 %s (%s × echo), peak RSS %s" % (
        span(h_rate, k), span(h_cpu, us), span(h_p99, ms), span(ratio_of(zip(h_p99, e_p99)), r2), span(h_rss, mib))
    rows.append((goal, anchor, now, span(ratio_of(zip(h_rate, e_rate)), r2)))

n_dev = [num(d, "nginx_devices", "cpu_us_per_req") for d in http0]
s_dev = [num(d, "svc_devices", "cpu_us_per_req") for d in http0]
rows.append(("`brivel.devices.list`, 2 000 devices: ≤ 2 ms CPU per call",
             "nginx serving the same answer: %s CPU per call" % span(n_dev, us),
             "%s CPU per call" % span([x / 1000 if x is not None else None for x in s_dev], ms),
             span(ratio_of(zip(n_dev, s_dev)), lambda x: "%.3f" % x)))

n1 = [num(d, "nginx_onmeter", "rps") for d in http1]
s1 = [num(d, "svc_onmeter", "rps") for d in http1]
s0 = [num(d, "svc_onmeter", "rps") for d in http0]
p1 = [num(d, "svc_onmeter", "p99_us") for d in http1]
c1 = [num(d, "svc_onmeter", "cpu_us_per_req") for d in http1]
rows.append(("pricing with `[JOURNAL] iDurability=1` (fdatasync before answering)",
             "nginx %s req/s" % span(n1, k),
             "%s req/s, %s CPU/req, p99 %s; level 1 / level 0 rate: %s" % (
                 span(s1, k), span(c1, us), span([x / 1000 if x else None for x in p1], ms),
                 span(ratio_of(zip(s1, s0)), r2)),
             span(ratio_of(zip(s1, n1)), r2)))

print()
print("## Hub against its anchors (%s, %d paired run%s a row%s)" % (
    "Release build", runs, "" if runs == 1 else "s", "; QUICK: seconds-long runs, not figures to quote" if quick else ""))
print()
print("| Goal | Anchor | Now | Ratio |")
print("|---|---|---|---|")
for r in rows:
    print("| %s | %s | %s | **%s** |" % r)
print()
print("Ratios are hub / anchor per pair (devices list: anchor CPU / hub CPU), median of the runs, range in brackets.")

# Checks beside the figures.
for name, data in (("http0", http0), ("http1", http1), ("tcp1000", tcp[1000]), ("tcp4000", tcp[4000])):
    for i, d in enumerate(data, 1):
        if d.get("status") != "ok":
            print("WARNING: %s run %d did not finish cleanly (its rows may be missing)" % (name, i))
        for side in ("hub", "echo"):
            if side in d and d[side].get("errors", "0") != "0":
                print("WARNING: %s run %d: %s reported %s errors" % (name, i, side, d[side]["errors"]))

# The journal's own cost.
path = os.path.join(out, "journal_1.txt")
if os.path.exists(path):
    print()
    print("The journal's own cost (journal_bench; per append or write, wall time and the calling thread's CPU):")
    print()
    print("| Benchmark | Wall | CPU | Rate |")
    print("|---|---|---|---|")
    for line in open(path, encoding="utf-8", errors="replace"):
        p = line.split()
        if line.startswith("BM_") and len(p) >= 6:
            rate = next((x.split("=", 1)[1] for x in p if x.startswith("items_per_second=")), "")
            print("| `%s` | %s %s | %s %s | %s |" % (p[0], p[1], p[2], p[3], p[4], rate))

loads = []
for f in sorted(glob.glob(os.path.join(out, "*_*.txt"))):
    for line in open(f, encoding="utf-8", errors="replace"):
        if line.startswith(("load_before", "load_after")):
            loads.append(float(line.split()[1]))
start = open(os.path.join(out, "load_start")).read().split()[1:]
end = open(os.path.join(out, "load_end")).read().split()[1:]
print()
print("Machine: %d cores, %s; load average at start %s, at end %s; 1-minute load around the steps %s–%s." % (
    os.cpu_count(), next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?"),
    " ".join(start), " ".join(end), min(loads) if loads else "?", max(loads) if loads else "?"))
PY
[[ "${KEEP_RESULTS:-0}" = 1 ]] && log "raw outputs kept in $OUT"
exit 0
