/*
 * Builds the demo canteen fixture: a SQLite database and SYSTEM.INI in the temporary folder, the
 * process-wide pool on that database, then a run context loaded through InitDBOBJ.
 */
#include "app/testing/demo_canteen.h"

#include <fstream>

#include "db/initdb.h"
#include "db/pool.h"
#include "terminal/notice_list.h"

namespace brivel::testing {

DemoCanteen::DemoCanteen(std::string_view extra_ini, AppWiring wiring, int work_mode) {
  // On failure error_ holds the reason and ctx_ stays null, so tests must check error() before
  // using ctx().
  if (!db::CreateSqliteDatabase(home() / "brivel.db", BRIVEL_SCHEMA_DIR, true, error_)) return;
  std::ofstream(home() / "SYSTEM.INI") << "[DB1]\nsType=SQLite\nsDataName=brivel.db\n[MODE]\nWorkMode=" << work_mode << "\n"
                                       << extra_ini << "\n";
  db::TDBConfig config;
  config.DriverID = "SQLite";
  config.Database = "brivel.db";
  db::SetGSQLConnPool(std::make_unique<db::TSQLConnPool>(config, home()));
  link::GNotices().Clear();
  GCurrMealCode().Set("");
  ctx_ = std::make_unique<TAppRunClass>(home(), std::move(wiring));
  if (!ctx_->InitDBOBJ()) error_ = "InitDBOBJ failed on the demo canteen";
  link::GNotices().Clear();
}

DemoCanteen::~DemoCanteen() {
  // The run context is freed before the pool it was loaded through is unset.
  ctx_.reset();
  db::SetGSQLConnPool(nullptr);
  link::GNotices().Clear();
}

}  // namespace brivel::testing
