/*
 * Builds the service's run context, brings it up in stages and tears it down. The constructor
 * creates the run context from the wiring, logs warnings for a default device key or a missing
 * SYSTEM.INI, and deletes log files older than kLogKeepDays. Factory() publishes the context
 * globally first, then runs its stages in order and stops at the first failure, giving an operator
 * hint only when the database stage fails. The destructor stops the workers before the endpoints
 * and clears the global pointer before freeing the context. StatusText and SummaryText only read
 * the context and return empty text when there is none.
 */
#include "app/app_factory.h"

#include <exception>

#include "base/clock.h"
#include "base/log.h"
#include "base/run_para.h"
#include "base/text.h"
#include "cache/file_purge.h"
#include "db/pool.h"

namespace brivel {
namespace {

// Trims the driver id and ignores case, so " sqlite " also counts as SQLite.
bool IsSqlite(const db::TDBConfig& c) { return EqualsIgnoreCase(Trim(c.DriverID), "SQLite"); }

std::filesystem::path SqliteFile(const db::TDBConfig& c, const std::filesystem::path& home) {
  const std::filesystem::path file(c.Database);
  // A relative database path is resolved against the home folder: "data/app.db" under home /srv/b
  // becomes /srv/b/data/app.db.
  return file.is_absolute() ? file : home / file;
}

// What an operator should do when the database cannot be loaded and the
// reason is plain from here; empty otherwise.
std::string DatabaseHint(const std::filesystem::path& home) {
  const db::TDBConfig c = db::ReadDBConfig(SystemIniPath(home), db::iDBChlServer);
  // Only a SQLite configuration that names a file can get a hint; any other driver gets none.
  if (!IsSqlite(c) || c.Database.empty()) return {};
  std::error_code ec;
  const auto file = SqliteFile(c, home);
  // The error_code overload does not throw; when the check itself fails, exists returns false and
  // the hint is still given.
  if (std::filesystem::exists(file, ec)) return {};
  return "database file " + file.string() + " does not exist: run \"brivelsvc initdb --home " + home.string() + "\"";
}

}  // namespace

TAppFactory::TAppFactory(const std::filesystem::path& program_folder, AppWiring wiring)
    : program_folder_(program_folder), run_(std::make_unique<TAppRunClass>(program_folder, std::move(wiring))) {
  if (const std::string warning = DefaultDeviceKeyWarning(run_->RunPara()); !warning.empty()) {
    GSysLog().AddLog(llWarning, warning);
  }
  std::error_code ec;
  // An error while checking is treated as a missing file, so it produces the same warning.
  if (!std::filesystem::exists(SystemIniPath(program_folder), ec)) {
    GSysLog().AddLog(llWarning, SystemIniPath(program_folder).string() +
                                    " does not exist: every run parameter takes its default (see the README)");
  }
  try {
    // Deletes files in the log folder dated before now minus kLogKeepDays (15 days).
    cache::PurgeFilesBefore(nullptr, program_folder / "log", 1, Clock().Now().AddDays(-kLogKeepDays));
  } catch (...) {
    // An old log that cannot be removed never stops the service.
  }
}

TAppFactory::~TAppFactory() {
  // Nothing to stop when the run context is already gone.
  if (!run_) return;
  run_->BeginStop();
  run_->DestroyThread();
  run_->UnActiveCommService();
  // Cleared before the reset so that nothing can reach the context through the global pointer
  // after it is freed.
  SetGAppRunClass(nullptr);
  run_.reset();
}

bool TAppFactory::Factory(std::string& sErr) {
  TAppRunClass& ctx = *run_;
  // Handlers see the run context from the first stage on; the endpoints
  // only listen from the last one.
  SetGAppRunClass(&ctx);
  ctx.InitGlobalParam();
  // The stages run in a fixed order and each failure returns at once, so a later stage never runs
  // on an incomplete context.
  if (!ctx.InitDBOBJ()) {
    sErr = "初始化错误- 对象";
    if (const std::string hint = DatabaseHint(program_folder_); !hint.empty()) GSysLog().AddLog(llError, hint);
    return false;
  }
  if (!ctx.CreateCommService()) {
    sErr = "初始化错误- 创建HTTP及TCP服务";
    return false;
  }
  if (!ctx.InitThread(false)) {
    sErr = "初始化错误- 线程";
    return false;
  }
  if (!ctx.ActiveCommService()) {
    sErr = "初始化错误- 启动HTTP及TCP服务";
    return false;
  }
  return true;
}

std::string TAppFactory::StatusText() {
  if (!run_) return {};
  // The client count is added only when ConnLink exists.
  return run_->GetThreadsInfo("; ") + (run_->ConnLink ? run_->ConnLink->GetCount() : std::string());
}

}  // namespace brivel

namespace brivel {

// Reads the database settings from disk on every call. Each port line shows the configured port
// and reports "not open (retrying)" when no service exists.
std::string TAppFactory::SummaryText() {
  if (!run_) return {};
  const TRunPara& p = run_->RunPara();
  const TCommService* comm = run_->CommService();
  auto port = [](const char* what, int wanted, bool open) {
    return std::string(what) + " port " + std::to_string(wanted) + (open ? " open" : " not open (retrying)");
  };
  const db::TDBConfig c = db::ReadDBConfig(SystemIniPath(program_folder_), db::iDBChlServer);
  std::string database = Trim(c.DriverID) + " ";
  database += IsSqlite(c) ? SqliteFile(c, program_folder_).string()
                          : c.Database + " on " + c.Server + ":" + std::to_string(c.Port);
  return "Started: " + port("HTTP", p.iHttpPort, comm != nullptr && comm->HttpActive()) + ", " +
         port("TCP", p.iSockPort, comm != nullptr && comm->TcpActive()) + ", database " + database + ", work mode " +
         std::to_string(p.iWorkMode) + ", platform " + std::to_string(p.iPlat) + ", home " + program_folder_.string();
}

}  // namespace brivel
