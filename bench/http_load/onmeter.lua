-- Correctly signed "brivel.device.onmeter" requests, each for another tag.
-- BRIVEL_BODY_FILE holds one signed form body a line (sign_form.py onmeter);
-- the lines are dealt out to the threads in turn, so no two requests of a run
-- price the same tag and every priced answer must leave its own link row.
--
-- Exact accounting: wrk drops the answers still in flight when its time is
-- up, and the service still prices those. So after BRIVEL_PRICE_SECONDS each
-- thread sends BRIVEL_TAIL_BODY instead (an onmeter of an unregistered tag:
-- the same path up to the tag lookup, prices nothing), and every pricing sent
-- is answered before the end. Answers that priced a weighing ("成功[计价成功]")
-- are counted. BRIVEL_CYCLE=1 reuses the lines instead (for nginx, whose rate
-- would need more lines than are worth writing). A thread that runs out of
-- lines sends the tail body and reports itself exhausted.
local ffi = require("ffi")
ffi.cdef [[
  struct brivel_timespec { long tv_sec; long tv_nsec; };
  int clock_gettime(int clk_id, struct brivel_timespec* tp);
]]
local ts = ffi.new("struct brivel_timespec")
local function now_s()
  ffi.C.clock_gettime(1, ts)  -- CLOCK_MONOTONIC
  return tonumber(ts.tv_sec) + tonumber(ts.tv_nsec) / 1e9
end

local report = dofile(os.getenv("BRIVEL_LOAD_DIR") .. "/report.lua")
setup = report.setup
done = report.done

local bodies = {}
local next_body = 1
local cycle = os.getenv("BRIVEL_CYCLE") == "1"
local price_seconds = tonumber(os.getenv("BRIVEL_PRICE_SECONDS") or "1e9")
local tail_body
local stop_at
priced = 0
exhausted = 0

function init(args)
  local n = tonumber(os.getenv("BRIVEL_THREADS") or "1")
  local line = 0
  for body in io.lines(os.getenv("BRIVEL_BODY_FILE")) do
    if line % n == id then bodies[#bodies + 1] = body end
    line = line + 1
  end
  local f = assert(io.open(os.getenv("BRIVEL_TAIL_FILE"), "rb"))
  tail_body = f:read("*a"):gsub("%s+$", "")
  f:close()
  wrk.method = "POST"
  wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
end

function request()
  if stop_at == nil then stop_at = now_s() + price_seconds end
  local body = bodies[next_body]
  if body == nil and cycle then
    next_body = 1
    body = bodies[1]
  end
  if body == nil then
    exhausted = 1
    body = tail_body
  elseif now_s() >= stop_at then
    body = tail_body
  else
    next_body = next_body + 1
  end
  return wrk.format(nil, nil, nil, body)
end

local marker = "\"submsg\":\"成功[计价成功]\""

function response(status, headers, body)
  if status == 200 and body:find(marker, 1, true) then priced = priced + 1 end
end
