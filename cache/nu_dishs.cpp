/*
 * Keeps per-dish nutrition in the T_B_DISH_Nut table and in a container indexed by dish code,
 * filled from the database or from one of two upstream platforms. Catalogue rows become items
 * through CatalogueNutrition, which refuses a row whose nutrient is present but unusable.
 * Stand-alone platform records go through PlatNutrition, which maps named elements onto fields and
 * falls back to 0. Both fetches read the whole answer first and hand it to ReplaceAll, which
 * deletes and reinserts the table in one transaction before it swaps the container. Dietary fibre
 * has no column: DietaryFibreOf derives it from the kept JSON whenever an item is built or loaded.
 */
#include "cache/nu_dishs.h"

#include <cmath>
#include <exception>
#include <unordered_map>

#include "base/helpers.h"
#include "base/json_text.h"
#include "base/run_para.h"
#include "base/syncing.h"
#include "cache/dishes.h"
#include "cache/sql_values.h"
#include "cache/upstream_fetch.h"
#include "platform/conn_link.h"

namespace brivel::cache {
namespace {

// Shared by InsertItemToDB and ReplaceAll. The nine markers are filled by NutParams in this order,
// and no marker carries fdf.
constexpr const char* kInsertNut =
    "INSERT INTO [T_B_DISH_Nut]([fDishID],[fType],[fClairol],[fProtein],[fCarbohydrate],[fFat],[fna],[fca],"
    "[fJson]) values(?,?,?,?,?,?,?,?,?)";

// The second value binds fType as 0. Every Currency goes through Money2, and fJson is stored as it
// is.
db::Params NutParams(const TNuDishItem& n) {
  return {n.fDishID,
          0,
          Money2(n.fClairol),
          Money2(n.fProtein),
          Money2(n.fCarbohydrate),
          Money2(n.fFat),
          Money2(n.fna),
          Money2(n.fca),
          n.fJson};
}

// A nutrient value: 0 when absent; nullopt when present but not a finite
// number that a Currency holds.
std::optional<Currency> Nutrient(const boost::json::value& row, std::string_view key) {
  // Checks the key before reading a number, so a row without "ca" or with "ca": null still loads
  // with 0.
  const auto* m = JsonMember(row, key);
  if (m == nullptr || m->is_null()) return Currency();
  const auto d = JsonNumber(*m);
  // A value that JsonNumber cannot read, or a NaN or infinity, is refused here. TryFromDouble can
  // still refuse a finite value that Currency cannot hold.
  if (!d || !std::isfinite(*d)) return std::nullopt;
  return Currency::TryFromDouble(*d);
}

// A catalogue row: false (with `why`) when a nutrient value is unusable.
bool CatalogueNutrition(const boost::json::value& row, TNuDishItem& n, std::string& why) {
  // The dish code is passed through TrimAndCut with 50 before any nutrient is read, so `why` can
  // name it.
  n.fDishID = TrimAndCut(JsonMemberText(row, "goodscode"), 50);
  struct {
    const char* key;
    Currency TNuDishItem::*field;
  } const values[] = {{"clairol", &TNuDishItem::fClairol},
                      {"protein", &TNuDishItem::fProtein},
                      {"carbohydrate", &TNuDishItem::fCarbohydrate},
                      {"fat", &TNuDishItem::fFat},
                      {"na", &TNuDishItem::fna},
                      {"ca", &TNuDishItem::fca}};
  // The first unusable nutrient ends the row. For example, "fat":"abc" on dish D1 sets `why` to
  // "[D1] fat: abc".
  for (const auto& v : values) {
    const auto value = Nutrient(row, v.key);
    if (!value) {
      why = "[" + n.fDishID + "] " + v.key + ": " + JsonMemberText(row, v.key);
      return false;
    }
    // The pointer-to-member writes the field paired with the key in `values`.
    n.*v.field = *value;
  }
  // Stores the whole row, in compact form, as the record kept in fJson.
  n.fJson = WriteCompactJson(row);
  n.fdf = DietaryFibreOf(n.fJson);
  return true;
}

// The stand-alone platform's record of one dish: an array of {"name","num"}.
TNuDishItem PlatNutrition(const std::string& dish_id, const boost::json::array& values) {
  // Only these six names are mapped. Any other element, such as dietary fibre, is kept only in
  // fJson. If a name repeats, the last one wins.
  static const std::unordered_map<std::string, Currency TNuDishItem::*> kFields = {
      {"能量", &TNuDishItem::fClairol}, {"蛋白质", &TNuDishItem::fProtein}, {"碳水化合物", &TNuDishItem::fCarbohydrate},
      {"脂肪", &TNuDishItem::fFat},     {"钠", &TNuDishItem::fna},          {"钙", &TNuDishItem::fca}};
  TNuDishItem n;
  n.fDishID = dish_id;
  for (const auto& e : values) {
    const auto it = kFields.find(JsonMemberText(e, "name"));
    if (it == kFields.end()) continue;
    const auto value = Nutrient(e, "num");
    // Unlike the catalogue path, an unusable "num" here becomes 0 instead of failing the dish.
    n.*(it->second) = value.value_or(Currency());
  }
  // Keeps the array itself, which is the shape DietaryFibreOf reads.
  n.fJson = WriteCompactJson(values);
  n.fdf = DietaryFibreOf(n.fJson);
  return n;
}

}  // namespace

Currency DietaryFibreOf(std::string_view json) {
  const auto v = ParseJson(json);
  // Unparsable text, an empty string or an object all give 0.
  if (!v || !v->is_array()) return Currency();
  for (const auto& e : v->get_array()) {
    // Only the first matching element counts. Its "num" is returned even when a later element with
    // the same name holds another value.
    if (JsonMemberText(e, "name") != "膳食纤维") continue;
    const auto* num = JsonMember(e, "num");
    const auto d = num == nullptr ? std::nullopt : JsonNumber(*num);
    // If "num" is missing or not a number, the result is 0. It does not go on to a later element.
    return d ? Currency::FromDouble(*d) : Currency();
  }
  return Currency();
}

// The index reads fDishID. It is attached to items_ so that the container's changes reach the
// index that LocateByID searches.
TNuDishs::TNuDishs() : by_dish_([](const TNuDishItem& i) { return i.fDishID; }) { items_.Attach(&by_dish_); }

bool TNuDishs::LoadFromDB() {
  static constexpr const char* kSql = "select * from T_B_DISH_Nut";
  // FCS is recursive, so LoadItems can take the lock again while this guard holds it.
  Guard g = Lock();
  GPlatLog().AddLog(llDebug, kSql);
  return LoadItems(kSql, {}, GPlatLog(), "查询失败", "TNuDishs.LoadFromDB",
                   [](const db::DataSet& ds, size_t r, TNuDishItem& n) {
                     // A read that throws stops only this row's remaining fields, and the load
                     // carries on with the next row.
                     try {
                       n.FKeyID = ds.AsInteger(r, "fKeyID");
                       n.fDishID = ds.AsString(r, "fDishID");
                       n.fClairol = ds.AsCurrency(r, "fClairol");
                       n.fProtein = ds.AsCurrency(r, "fProtein");
                       n.fCarbohydrate = ds.AsCurrency(r, "fCarbohydrate");
                       n.fFat = ds.AsCurrency(r, "fFat");
                       n.fna = ds.AsCurrency(r, "fna");
                       n.fca = ds.AsCurrency(r, "fca");
                       // The fJson column is optional. Without it, both fJson and fdf stay empty
                       // or zero.
                       if (ds.HasField("fJson")) {
                         n.fJson = ds.AsString(r, "fJson");
                         n.fdf = DietaryFibreOf(n.fJson);
                       }
                     } catch (const std::exception&) {
                       // The row stays as far as it was read; the load goes on.
                     }
                   });
}

std::optional<TNuDishItem> TNuDishs::LocateByID(std::string_view ADishID) const {
  Guard g = Lock();
  // Looks the code up in the index and copies the match under the lock. An unknown code gives
  // nullopt.
  return items_.CopyAt(by_dish_.Find(std::string(ADishID)));
}

bool TNuDishs::InsertItemToDB(const TNuDishItem& Aitem) {
  Guard g = Lock();
  items_.Append(Aitem);
  // The item is cached before the statement runs. FKeyID is not bound, so the cached copy keeps
  // whatever value Aitem carries.
  return Exec(kInsertNut, NutParams(Aitem));
}

bool TNuDishs::ReplaceAll(std::vector<TNuDishItem> items, std::string_view what) {
  // An empty answer while items are held is logged and refused, so an empty upstream reply never
  // wipes the cache. When nothing is held, the empty answer goes ahead and only deletes.
  if (items.empty()) {
    if (const size_t held = Count(); held > 0) {
      LogEmptyAnswerKept(what, held);
      return false;
    }
  }
  std::vector<db::BatchStatement> batch;
  // The extra slot is for the DELETE, which must run first inside the same transaction.
  batch.reserve(items.size() + 1);
  batch.push_back({"DELETE FROM [T_B_DISH_Nut]", {}});
  for (const auto& n : items) batch.push_back({kInsertNut, NutParams(n)});
  SyncingScope syncing;
  // If the transaction fails, the function returns before the container is touched, so the table
  // and the cache still agree.
  if (!ReplaceInTransaction(batch)) return false;
  // The lock is taken only for the swap, after the database write has finished.
  Guard g = Lock();
  items_.Assign(std::move(items));
  return true;
}

bool TNuDishs::GetFromHttpPost(TConnLink& link, const TRunPara& para) {
  static constexpr CatalogueFetchTexts kTexts{"同步菜品营养信息", "营养更新：Http_post异常 - ", "营养更新:"};
  bool ok = false;
  try {
    std::vector<boost::json::value> rows;
    // FetchCataloguePages gathers the rows of every page into `rows` before any of them is
    // converted.
    if (FetchCataloguePages(link, para, "order/allNutrientDetail", kTexts, rows)) {
      std::vector<TNuDishItem> items;
      ok = true;
      for (const auto& row : rows) {
        // A row without a dish code is skipped without a log line and without failing the sync.
        if (JsonMember(row, "goodscode") == nullptr) continue;
        TNuDishItem n;
        std::string why;
        // One bad row fails the whole sync. ReplaceAll is then skipped, so the table and the cache
        // keep their old data.
        if (!CatalogueNutrition(row, n, why)) {
          GPlatLog().AddLog(llError, "同步菜品营养信息 Err - " + why);
          ok = false;
          break;
        }
        items.push_back(std::move(n));
      }
      // Replaces the data only when every row converted. The result of ReplaceAll becomes the
      // result of the sync.
      ok = ok && ReplaceAll(std::move(items), "同步菜品营养信息");
    }
  } catch (const std::exception& e) {
    GPlatLog().AddLog(llError, std::string("同步菜品营养信息 Err - ") + e.what());
    ok = false;
  }
  GPlatLog().AddLog(llDebug, std::string("同步菜品营养信息 - ") + (ok ? "Succ" : "Fail"));
  return ok;
}

bool TNuDishs::GetFromHttpPlat(TConnLink& link, const TRunPara& para, const TDishes& dishes) {
  try {
    GPlatLog().AddLog(llDebug, "TNuDishs.GetFromHttpPrepose Send - queryNutritions");
    const std::vector<TDishItem> catalogue = dishes.Snapshot();
    // With no dishes, no request is sent and nothing is replaced.
    if (catalogue.empty()) return true;
    const std::string prefix = para.Url_ZorelPlat + "/order-service/reportOrder/cardApi/queryNutritions?merchId=" +
                               UrlEncodeText(para.sMerchId) + "&itemIds=";
    constexpr size_t kBatch = 10;
    std::vector<TNuDishItem> items;
    bool all_answered = true;
    std::string ids;
    // Each identity is URL-encoded and followed by a comma. A request goes out after every tenth
    // id and after the last one. For 23 dishes, requests go out at i = 9, 19 and 22, carrying 10,
    // 10 and 3 ids.
    for (size_t i = 0; i < catalogue.size(); ++i) {
      ids += UrlEncodeText(catalogue[i].fGuid) + ",";
      if ((i + 1) % kBatch != 0 && i + 1 != catalogue.size()) continue;
      const std::string url = prefix + ids;
      ids.clear();
      GPlatLog().AddLog(llDebug, url);
      std::string reply, err;
      // A transport failure returns at once, so items gathered so far are dropped.
      if (!link.SendInfo_Post(url, std::vector<std::string>{}, reply, err)) {
        GPlatLog().AddLog(llDebug, "TNuDishs.GetFromHttpPrepose Http_Get - " + err);
        return false;
      }
      GPlatLog().AddLog(llDebug, "TNuDishs.GetFromHttpPrepose Receive - " + reply);
      const auto answer = ParseJson(reply);
      // A bad batch is marked and skipped so the remaining batches are still sent and logged.
      // `all_answered` then blocks the replacement at the end.
      if (!answer) {
        all_answered = false;
        continue;
      }
      const auto* code = JsonMember(*answer, "code");
      // A missing "code" counts as -1, and a non-numeric one gives nullopt. Either way the check
      // against 200 fails.
      const auto code_value = code == nullptr ? std::optional<double>(-1) : JsonNumber(*code);
      if (!code_value || *code_value != 200) {
        GPlatLog().AddLog(llError, "获取营养成分异常 - " + reply);
        all_answered = false;
        continue;
      }
      const std::string data_text = JsonMemberText(*answer, "data");
      // "data" is read as text and parsed again. Empty text or "null" marks the batch as failed.
      const auto data = data_text.empty() || data_text == "null" ? std::nullopt : ParseJson(data_text);
      if (!data || !data->is_object()) {
        all_answered = false;
        continue;
      }
      // Each key is a dish identity that is resolved through `dishes`. Keys of unknown dishes and
      // values that are not arrays are skipped. The item takes the dish's fDishID, not the key.
      for (const auto& member : data->get_object()) {
        if (!member.value().is_array()) continue;
        const auto dish = dishes.LocateByUUID(std::string(member.key()));
        if (!dish) continue;
        items.push_back(PlatNutrition(dish->fDishID, member.value().get_array()));
      }
    }
    // A single failed batch keeps the old table and cache, even when other batches answered.
    if (!all_answered || !ReplaceAll(std::move(items), "TNuDishs.GetFromHttpPrepose")) {
      GPlatLog().AddLog(llDebug, "TNuDishs.GetFromHttpPrepose 获取营养成分 Failed");
      return false;
    }
    GPlatLog().AddLog(llDebug, "TNuDishs.GetFromHttpPrepose 获取营养成分 Succ");
    return true;
  } catch (const std::exception& e) {
    GPlatLog().AddLog(llError, std::string("TNuDishs.GetFromHttpPrepose Err - ") + e.what());
    return false;
  }
}

bool TNuDishs::DeleteALL() {
  Guard g = Lock();
  // Runs without touching items_, so cached items stay after the table is emptied.
  return Exec("TRUNCATE TABLE T_B_DISH_Nut", {});
}

}  // namespace brivel::cache
