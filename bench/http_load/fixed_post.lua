-- One fixed POST body for every request: BRIVEL_BODY_FILE names the file
-- holding it (a form body). Prints one RESULT line at the end.
local f = assert(io.open(os.getenv("BRIVEL_BODY_FILE"), "rb"))
wrk.method = "POST"
wrk.body = f:read("*a"):gsub("%s+$", "")
f:close()
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"

local report = dofile(os.getenv("BRIVEL_LOAD_DIR") .. "/report.lua")
done = report.done
setup = report.setup
