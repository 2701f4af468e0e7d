/*
 * Tests CreateSqliteDatabase and the schema scripts. The demo canteen must give the expected row
 * counts. An existing file must never be replaced, and a failing or missing script must leave no
 * file. Each script must also run again on a database that already holds it. ContractDatabase and
 * SchemaDir supply the built database and the script folder.
 */
#include "db/initdb.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "db/testing/schema_testing.h"

namespace brivel::db {
namespace {

namespace fs = std::filesystem;
using brivel::testing::TempDir;
using testing::ContractBackend;
using testing::ContractDatabase;
using testing::SchemaDir;

// Reads the whole file in binary mode, so contents compare byte for byte.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// The names are sorted, so the listing compares equal whatever order the folder yields them in.
std::vector<std::string> FilesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CreateSqliteDatabaseTest, BuildsTheDemoCanteen) {
  ContractDatabase db(ContractBackend::kSqlite, /*with_demo=*/true);
  ASSERT_TRUE(db.ok()) << db.error();
  auto pool = db.MakePool(2);
  // Each query is paired with its row count in the demo data. The trailing notes say what a count
  // stands for.
  struct Count {
    const char* sql;
    size_t rows;
  } counts[] = {
      {"SELECT * FROM T_B_MealSet", 3},
      {"SELECT * FROM T_B_Dish", 31},
      {"SELECT * FROM T_B_DISH_Nut WHERE fJson LIKE '%膳食纤维%'", 31},
      {"SELECT DISTINCT fMealCode FROM T_B_Dish_AR", 21},          // every weekday and meal
      {"SELECT * FROM T_B_Dish_AR WHERE fMealCode = '3_2'", 8},    // every dining table
      {"SELECT * FROM V_B_PosBinds WHERE fdeviceCode <> '0'", 8},  // paired
      {"SELECT * FROM V_B_PosBinds WHERE fdeviceCode = '0'", 1},   // waiting to be paired
      {"SELECT DISTINCT fGroupCode FROM V_B_PosBinds WHERE fGroupCode <> ''", 2},
      {"SELECT * FROM T_B_Pos WHERE fPosType IN (0, 1)", 2},
      {"SELECT * FROM T_B_RfidTag", 202},
      {"SELECT * FROM t_s_tag_manager", 2},
      {"SELECT * FROM T_B_RfidTagClassPre", 2},
      {"SELECT * FROM t_s_user_base", 5},
      {"SELECT * FROM T_B_Client WHERE FClientCode = 'DEMO-BACKOFFICE-0001' AND FYXQ > '2099-01-01'", 1},
  };
  for (const Count& c : counts) {
    DataSet ds;
    ASSERT_TRUE(pool->SQLQuery(c.sql, {}, ds, false)) << c.sql;
    EXPECT_EQ(ds.RecordCount(), c.rows) << c.sql;
  }

  // Meal windows carry only a time of day.
  DataSet meals;
  ASSERT_TRUE(pool->SQLQuery("SELECT fBegin_Time FROM T_B_MealSet WHERE fMeal_Id = '2'", {}, meals, false));
  ASSERT_EQ(meals.RecordCount(), 1u);
  EXPECT_TRUE(meals.AsDateTime(0, "fBegin_Time").IsTimeOnly());
  EXPECT_EQ(meals.AsDateTime(0, "fBegin_Time").TimeOfDayMs(), 10 * 3600000 + 30 * 60000);
}

TEST(CreateSqliteDatabaseTest, NeverOverwritesADatabase) {
  TempDir dir;
  const fs::path file = dir.path() / "brivel.db";
  // Arbitrary content at the target must survive the failed call unchanged.
  WriteFile(file, "not to be lost");
  std::string err;
  EXPECT_FALSE(CreateSqliteDatabase(file, SchemaDir(), false, err));
  EXPECT_NE(err.find("already exists"), std::string::npos) << err;
  EXPECT_EQ(ReadFile(file), "not to be lost");

  // Nor a database made a moment earlier.
  const fs::path other = dir.path() / "other.db";
  // The second call fails even with the demo asked for. Only the two database names are listed, so
  // no temporary file remains beside them.
  ASSERT_TRUE(CreateSqliteDatabase(other, SchemaDir(), false, err)) << err;
  EXPECT_FALSE(CreateSqliteDatabase(other, SchemaDir(), true, err));
  EXPECT_EQ(FilesIn(dir.path()), (std::vector<std::string>{"brivel.db", "other.db"}));
}

TEST(CreateSqliteDatabaseTest, LeavesNothingBehindWhenAScriptFails) {
  TempDir dir;
  const fs::path schema = dir.path() / "schema";
  fs::create_directories(schema);
  WriteFile(schema / "sqlite.sql", ReadFile(SchemaDir() / "sqlite.sql"));
  // The first statement succeeds and the second names a missing table, so the whole transaction
  // must be thrown away.
  WriteFile(schema / "demo.sql",
            "INSERT INTO T_B_Dish (fDishID) VALUES ('1');\nINSERT INTO no_such_table VALUES (1);\n");
  const fs::path db_folder = dir.path() / "home";

  struct Case {
    const char* what;
    fs::path schema_dir;
    bool with_demo;
    const char* reason;
  } cases[] = {
      {"a failing statement", schema, true, "no_such_table"},
      {"a missing script", dir.path() / "nowhere", false, "cannot read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string err;
    EXPECT_FALSE(CreateSqliteDatabase(db_folder / "brivel.db", c.schema_dir, c.with_demo, err));
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    // The folder is created only after the scripts are read, so a missing script leaves no folder
    // at all. A failing script leaves an empty one.
    EXPECT_FALSE(fs::exists(db_folder / "brivel.db"));
    if (fs::exists(db_folder)) {
      EXPECT_TRUE(FilesIn(db_folder).empty());
    }
  }
}

// The operator reloads a script on a database that already holds it.
TEST(SchemaScriptTest, SqliteScriptRunsAgainOnItsOwnDatabase) {
  // Runs the script twice on one in-memory database. The second run succeeds only if every
  // statement accepts objects that already exist.
  const std::string script = ReadFile(SchemaDir() / "sqlite.sql");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  for (int run = 0; run < 2; ++run) {
    char* msg = nullptr;
    EXPECT_EQ(sqlite3_exec(db, script.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "");
    sqlite3_free(msg);
  }
  sqlite3_close(db);
}

// Reloads the MySQL script into the shared MariaDB schema. A pool then calls UP_NewOrderID with
// key "NO20240115" and must get back "1".
TEST(SchemaScriptTest, MysqlScriptRunsAgainOnItsOwnDatabase) {
  std::string err;
  const TDBConfig& config = testing::SharedMariaDbSchema(err);
  ASSERT_FALSE(config.Database.empty()) << err;
  EXPECT_TRUE(testing::LoadMysqlScript(config, err)) << err;
  // And the database is whole afterwards.
  ContractDatabase db(ContractBackend::kMariaDb);
  ASSERT_TRUE(db.ok()) << db.error();
  std::string ret;
  EXPECT_TRUE(db.MakePool(1)->SQLExecPro("UP_NewOrderID", {{"@Key", "NO20240115"}}, ret, true, false));
  EXPECT_EQ(ret, "1");
}

}  // namespace
}  // namespace brivel::db
