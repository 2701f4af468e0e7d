-- The RESULT line every load script prints from done(): rate, latency
-- percentiles in microseconds, errors, and the per-thread counters "priced"
-- (answers that priced a weighing) and "exhausted" (threads that ran out of
-- request bodies).
local M = {}
local threads = {}

function M.setup(thread)
  thread:set("id", #threads)
  table.insert(threads, thread)
end

function M.done(summary, latency, requests)
  local priced, exhausted = 0, 0
  for _, t in ipairs(threads) do
    priced = priced + (t:get("priced") or 0)
    exhausted = exhausted + (t:get("exhausted") or 0)
  end
  local e = summary.errors
  io.write(string.format(
    "RESULT requests=%d duration_s=%.3f rps=%.0f p50_us=%d p90_us=%d p99_us=%d max_us=%d " ..
    "non2xx=%d errors=%d priced=%d exhausted=%d\n",
    summary.requests, summary.duration / 1e6, summary.requests / (summary.duration / 1e6),
    latency:percentile(50), latency:percentile(90), latency:percentile(99), latency.max,
    summary.errors.status, e.connect + e.read + e.write + e.timeout, priced, exhausted))
end

return M
