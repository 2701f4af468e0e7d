#include "db/sqlite_procedures.h"

#include <list>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "db/connection.h"

namespace brivel::db {
namespace {

struct Registry {
  std::shared_mutex mu;
  // Definitions are never freed: a pointer handed out by Find stays valid
  // even when the name is registered again later.
  std::list<SqliteProcedureDef> defs;
  std::unordered_map<std::string, const SqliteProcedureDef*> by_name;  // normalised name
};

Registry& TheRegistry() {
  static Registry* r = new Registry();  // outlives every connection, even at exit
  return *r;
}

}  // namespace

ProcedureInputs::ProcedureInputs(const std::vector<NamedParam>& params) {
  values_.reserve(params.size());
  for (const auto& p : params) values_.emplace_back(NormalizeParamName(p.name), p.value);
}

const Value& ProcedureInputs::Get(std::string_view name) const {
  static const Value kNull;
  const std::string key = NormalizeParamName(name);
  // Each item is copied into its parameter in turn, so the last of a name counts.
  for (auto it = values_.rbegin(); it != values_.rend(); ++it) {
    if (it->first == key) return it->second;
  }
  return kNull;
}

void RegisterSqliteProcedure(SqliteProcedureDef def) {
  Registry& r = TheRegistry();
  std::unique_lock lock(r.mu);
  const std::string key = NormalizeParamName(def.name);
  r.defs.push_back(std::move(def));
  r.by_name[key] = &r.defs.back();
}

const SqliteProcedureDef* FindSqliteProcedure(std::string_view name) {
  Registry& r = TheRegistry();
  std::shared_lock lock(r.mu);
  auto it = r.by_name.find(NormalizeParamName(name));
  return it == r.by_name.end() ? nullptr : it->second;
}

}  // namespace brivel::db
