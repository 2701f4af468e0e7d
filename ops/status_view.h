// What the operators see of a running service: the /metrics page and the
// /api/status document, built from the process-wide counters, the database
// pool, the logs and (when given) the run context.
//
// REQUIRES: the caller keeps `ctx` alive and fully started for the call (the
// admin host reads it under its tear-down guard). Reads only; each cache
// locks itself.
#pragma once

#include <string>

#include "app/run_context.h"

namespace brivel::ops {

struct Readiness {
  bool ready = false;
  std::string reason;  // "ready", "starting", "log folder not writable: …", "database unreachable: …", "stopping"
};

// The exposition text (Prometheus 0.0.4). Without a run context the
// terminal and link-job gauges read 0.
std::string ServiceMetricsText(const TAppRunClass* ctx);

// The dashboard's JSON. `phase` is "starting", "running" or "stopping".
std::string StatusJson(const TAppRunClass* ctx, const std::string& phase, const Readiness& readiness,
                       const std::string& service_name, int64_t started_ms);

}  // namespace brivel::ops
