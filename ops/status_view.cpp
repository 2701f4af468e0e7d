/*
 * Renders what operators see of the running service: Prometheus exposition text for /metrics and
 * the JSON document behind /api/status. Both read the process-wide metrics, the global database
 * pool and recent log events, and the run context only when one is given. Without a context,
 * gauges tied to terminals and jobs read 0 and the JSON sections tied to the context hold fixed
 * empty values. Helpers in the anonymous namespace split the keys of keyed counters, map codes to
 * display text and group terminals for the dashboard.
 */
#include "ops/status_view.h"

#include <boost/json.hpp>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "base/metrics.h"
#include "base/prom_text.h"
#include "db/pool.h"
#include "ops/version.h"
#include "platform/plat_offline.h"

namespace brivel::ops {
namespace {

namespace json = boost::json;

// Whole days since the epoch from the clock's milliseconds; weighings_today is read for this day
// index.
int32_t Today() { return static_cast<int32_t>(Clock().Now().ms() / DateTime::kMsPerDay); }

void HttpRequestSeries(PromText& t) {
  // Each key of the request counter packs route, method and code separated by the 0x1f unit
  // separator.
  t.Family("brivel_http_requests_total", "Terminal API requests answered, by route, method and answer code.",
           "counter");
  metrics::Metrics().http_requests.ForEach([&](std::string_view key, uint64_t v) {
    std::string_view route = "other", method = "other", code = "other";
    const size_t a = key.find('\x1f');
    // b is only searched for when a exists, so a key with fewer than two separators leaves all
    // three labels as "other". For example, "device␟GET␟200" gives route "device", method "GET"
    // and code "200".
    const size_t b = a == std::string_view::npos ? a : key.find('\x1f', a + 1);
    if (b != std::string_view::npos) {
      route = key.substr(0, a);
      method = key.substr(a + 1, b - a - 1);
      code = key.substr(b + 1);
    }
    t.Sample("brivel_http_requests_total", {{"route", route}, {"method", method}, {"code", code}}, v);
  });
  t.Family("brivel_http_request_duration_seconds", "Time from a request's arrival at the router to its answer.",
           "histogram");
  // The fixed bucket bounds and each route's cumulative counts are copied into vectors for
  // PromText::Histogram. Only the device and gateway routes are emitted.
  const std::vector<double> bounds(metrics::Histogram::kBounds.begin(), metrics::Histogram::kBounds.end());
  for (auto route : {metrics::Route::kDevice, metrics::Route::kGateway}) {
    const auto s = metrics::Metrics().http_duration[static_cast<size_t>(route)].Read();
    t.Histogram("brivel_http_request_duration_seconds", {{"route", metrics::RouteName(route)}}, bounds,
                std::vector<uint64_t>(s.cumulative.begin(), s.cumulative.end()), s.sum_seconds);
  }
}

// A meal code's part after the first '_' is matched against each meal's fCode: "L_3" looks up "3".
// A code without '_' is matched whole. An empty name means no meal matched.
std::string MealName(const TAppRunClass& ctx, const std::string& meal_code) {
  const size_t us = meal_code.find('_');
  const std::string id = us == std::string::npos ? meal_code : meal_code.substr(us + 1);
  for (const auto& m : ctx.FMeals->Snapshot()) {
    if (m.fCode == id) return m.fName;
  }
  return {};
}

// Unknown modes, including 0 used when there is no context, get the fallback label.
const char* WorkModeText(int mode) {
  switch (mode) {
    case 1:
      return "称重计价";
    case 2:
      return "称重计价 + 绑定结算";
    case 3:
      return "称重计价 + 订单查询";
    default:
      return "未知";
  }
}

// Only the four most severe levels have their own label; every other level falls to the default.
const char* LevelText(int level) {
  switch (level) {
    case llEmergency:
      return "紧急";
    case llAlert:
      return "警报";
    case llFatal:
      return "严重";
    case llError:
      return "错误";
    default:
      return "警告";
  }
}

// What reads as a failure among the urgent-level lines (the service's own
// life events share the top levels).
bool Failure(const std::string& text) {
  // The test is a case-sensitive substring match on one English and two Chinese markers.
  return text.find("Err") != std::string::npos || text.find("失败") != std::string::npos ||
         text.find("错误") != std::string::npos;
}

// Groups registered terminals for the dashboard and sets live_count to the number of distinct pos
// ids on the live list, which may include ids no registered terminal has.
json::array Terminals(const TAppRunClass& ctx, int64_t& live_count) {
  std::unordered_map<std::string, DateTime> live;
  // When a pos id repeats on the live list, the last entry's time wins.
  for (const auto& l : ctx.Flives->Snapshot()) live[l.Fposid] = l.FlastLiveTime;
  live_count = static_cast<int64_t>(live.size());
  std::vector<std::string> order;
  std::unordered_map<std::string, json::object> groups;
  for (const auto& m : ctx.Machines->Snapshot()) {
    const std::string gkey = m.FGroupCode;
    // Groups keep the order in which their first terminal appears. The order vector holds that
    // order, because the unordered_map does not.
    auto [it, fresh] = groups.try_emplace(gkey);
    if (fresh) {
      order.push_back(gkey);
      it->second["id"] = gkey;
      it->second["name"] = m.FGroupName.empty() ? std::string("未分组") : m.FGroupName;
      it->second["terminals"] = json::array();
    }
    json::object t;
    t["sn"] = m.FSnNum;
    t["pos"] = m.FPosId;
    t["name"] = m.FdeviceName;
    t["device"] = m.FdeviceCode;
    t["type"] = m.FMType;
    const auto l = live.find(m.FPosId);
    t["live"] = l != live.end();
    t["last_seen"] = l != live.end() ? l->second.Format("yyyy-mm-dd hh:nn:ss") : "";
    // A terminal without a current dish, or with an empty dish id, gets empty strings, so every
    // terminal object has the same keys.
    if (const auto d = ctx.FCurrDishs->LocateByDeviceid(m.FdeviceCode); d && !d->fDishID.empty()) {
      t["dish"] = d->fDishName;
      t["dish_id"] = d->fDishID;
      t["price"] = d->fDishPrice.Format2();
    } else {
      t["dish"] = "";
      t["dish_id"] = "";
      t["price"] = "";
    }
    it->second["terminals"].as_array().push_back(std::move(t));
  }
  json::array out;
  // groups[k] always finds an entry, because every key in order was inserted above.
  for (const auto& k : order) out.push_back(std::move(groups[k]));
  return out;
}

}  // namespace

// Families are written in a fixed sequence, each declared before its samples, as the exposition
// test checks.
std::string ServiceMetricsText(const TAppRunClass* ctx) {
  PromText t;
  t.Family("brivel_build_info", "The running program's version.", "gauge");
  t.Sample("brivel_build_info", {{"version", VersionText()}}, int64_t{1});
  HttpRequestSeries(t);
  auto& m = metrics::Metrics();
  t.Family("brivel_tcp_connections", "Terminal TCP connections open now.", "gauge");
  t.Sample("brivel_tcp_connections", m.tcp_connections.Value());
  t.Family("brivel_connections_closed_total",
           "Connections a server closed to protect its slots, by server and reason (cap, per_address, handshake, "
           "busy_idle).",
           "counter");
  m.connections_closed.ForEach([&](std::string_view key, uint64_t v) {
    const size_t a = key.find('\x1f');
    // Only the first separator splits: "tcp␟cap" gives server "tcp" and reason "cap"; a key with
    // none gives "other" for both.
    const std::string_view server = a == std::string_view::npos ? std::string_view("other") : key.substr(0, a);
    const std::string_view reason = a == std::string_view::npos ? std::string_view("other") : key.substr(a + 1);
    t.Sample("brivel_connections_closed_total", {{"server", server}, {"reason", reason}}, v);
  });
  t.Family("brivel_tcp_frames_total", "Terminal link frames received (checked) and sent.", "counter");
  t.Sample("brivel_tcp_frames_total", {{"direction", "in"}}, m.tcp_frames_in.Value());
  t.Sample("brivel_tcp_frames_total", {{"direction", "out"}}, m.tcp_frames_out.Value());
  t.Family("brivel_terminals_live", "Terminals on the live list.", "gauge");
  t.Sample("brivel_terminals_live", static_cast<int64_t>(ctx ? ctx->Flives->Count() : 0));
  t.Family("brivel_terminals_registered", "Terminals known to the service.", "gauge");
  t.Sample("brivel_terminals_registered", static_cast<int64_t>(ctx ? ctx->Machines->Count() : 0));
  t.Family("brivel_link_jobs_pending", "Tag-link writes waiting in the job queue.", "gauge");
  // Jobs may be absent even with a context; the gauge then reads 0.
  t.Sample("brivel_link_jobs_pending", static_cast<int64_t>(ctx && ctx->Jobs ? ctx->Jobs->Pending() : 0));
  t.Family("brivel_link_jobs_written_total", "Tag links written to the database.", "counter");
  t.Sample("brivel_link_jobs_written_total", m.link_jobs_written.Value());
  t.Family("brivel_link_jobs_failed_total", "Tag-link write attempts that failed (retried) or were refused.",
           "counter");
  t.Sample("brivel_link_jobs_failed_total", m.link_jobs_failed.Value());
  t.Family("brivel_weighings_today", "Priced weighings since local midnight.", "gauge");
  t.Sample("brivel_weighings_today", m.weighings_today.Value(Today()));
  const db::PoolStats pool = db::GSQLConnPool().Stats();
  t.Family("brivel_db_connections", "Database connections of the pool, by state.", "gauge");
  // The pool reports only total and idle connections; busy is their difference.
  t.Sample("brivel_db_connections", {{"state", "busy"}}, static_cast<int64_t>(pool.connections - pool.idle));
  t.Sample("brivel_db_connections", {{"state", "idle"}}, static_cast<int64_t>(pool.idle));
  t.Family("brivel_db_errors_total", "Database statements that failed.", "counter");
  t.Sample("brivel_db_errors_total", m.db_errors.Value());
  t.Family("brivel_log_lines_dropped_total", "Log lines dropped because a log's queue was full.", "counter");
  t.Sample("brivel_log_lines_dropped_total", LogLinesDropped());
  t.Family("brivel_orders_settled_total", "Orders the settlement thread closed as paid.", "counter");
  t.Sample("brivel_orders_settled_total", m.orders_settled.Value());
  // The platform thread is started with the run context; without one the
  // online state means nothing.
  if (ctx != nullptr) {
    // Emitted only with a run context, so a run without one shows no platform state at all instead
    // of a false 1.
    t.Family("brivel_platform_online", "1 while the face-payment platform answers its heartbeat, else 0.", "gauge");
    t.Sample("brivel_platform_online", int64_t{GPlatOffline.load() ? 0 : 1});
  }
  // Counted by the flow upload, which runs only when payments go to the
  // platform (work mode 2); elsewhere the figure would mean nothing.
  if (const int64_t pending = m.payments_pending.Value(); pending >= 0) {
    // A negative counter value means no upload has set it, and the family is left out.
    t.Family("brivel_payments_pending",
             "Payments made here and not yet charged on the face-payment platform, as of the last flow upload.",
             "gauge");
    t.Sample("brivel_payments_pending", pending);
  }
  return t.Text();
}

// Builds one JSON object. The keys stay the same with or without a context, so the dashboard can
// read them the same way; only the values differ.
std::string StatusJson(const TAppRunClass* ctx, const std::string& phase, const Readiness& readiness,
                       const std::string& service_name, int64_t started_ms) {
  auto& m = metrics::Metrics();
  json::object o;
  const DateTime now = Clock().Now();
  o["service"] = json::object{{"name", service_name},
                              {"version", VersionText()},
                              {"phase", phase},
                              {"now", now.Format("yyyy-mm-dd hh:nn:ss")},
                              {"started", DateTime::FromMs(started_ms).Format("yyyy-mm-dd hh:nn:ss")}};
  o["ready"] = json::object{{"ok", readiness.ready}, {"reason", readiness.reason}};
  const db::PoolStats pool = db::GSQLConnPool().Stats();
  // A readiness reason that starts with "database" marks the database as down, and that reason is
  // shown as its state.
  const bool db_down = readiness.reason.rfind("database", 0) == 0;
  // The database counts as ok only while the service is running; in the other phases its state
  // shows a dash.
  o["database"] = json::object{{"ok", phase == "running" && !db_down},
                               {"state", db_down ? readiness.reason : (phase == "running" ? "正常" : "—")},
                               {"busy", pool.connections - pool.idle},
                               {"idle", pool.idle},
                               {"errors", m.db_errors.Value()}};
  // The platform link is not part of this build yet: say so rather than guess.
  o["platform"] = json::object{{"present", false}, {"state", "未接入"}};
  o["weighings_today"] = m.weighings_today.Value(Today());
  o["link_jobs"] = json::object{{"pending", ctx && ctx->Jobs ? ctx->Jobs->Pending() : 0},
                                {"written", m.link_jobs_written.Value()},
                                {"failed", m.link_jobs_failed.Value()}};
  o["tcp_connections"] = m.tcp_connections.Value();
  // Filled by Terminals through its out parameter, and used only in the context branch.
  int64_t live = 0;
  if (ctx != nullptr) {
    // Run parameters, the current meal and the terminal groups all come from the context and the
    // global meal and date holders.
    const int mode = ctx->RunPara().iWorkMode;
    o["work_mode"] = json::object{{"mode", mode}, {"text", WorkModeText(mode)}};
    const std::string meal = GCurrMealCode().Get();
    o["meal"] = json::object{{"code", meal}, {"name", MealName(*ctx, meal)}, {"date", GCurrDate().Get()}};
    o["groups"] = Terminals(*ctx, live);
    o["terminals"] = json::object{{"registered", ctx->Machines->Count()}, {"live", live}};
  } else {
    o["work_mode"] = json::object{{"mode", 0}, {"text", "—"}};
    o["meal"] = json::object{{"code", ""}, {"name", ""}, {"date", ""}};
    o["groups"] = json::array();
    o["terminals"] = json::object{{"registered", 0}, {"live", 0}};
  }
  json::array events;
  const auto recent = RecentLogEvents();
  // The recent events are walked from the back, and at most 20 are kept after filtering.
  for (auto it = recent.rbegin(); it != recent.rend() && events.size() < 20; ++it) {
    // The periodic status line is the service breathing, not an event.
    if (it->text.rfind("GDevicesThread", 0) == 0) continue;
    // urgent is the text test in Failure, not the level; the level only picks the label.
    events.push_back(json::object{{"time", DateTime::FromMs(it->ms).Format("yyyy-mm-dd hh:nn:ss")},
                                  {"level", LevelText(it->level)},
                                  {"urgent", Failure(it->text)},
                                  {"log", it->log},
                                  {"text", it->text}});
  }
  o["events"] = std::move(events);
  return json::serialize(o);
}

}  // namespace brivel::ops
