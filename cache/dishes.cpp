/*
 * Keeps the dish catalogue and the class tree derived from it, both in memory and in T_B_Dish /
 * T_B_DISH_CLASS. Dishes come from the database or from two upstream answers, whose rows
 * CatalogueDish and PreposeDish map to TDishItem. A malformed row aborts the whole fetch, while a
 * row with a bad price only drops that dish. ReplaceAll then swaps table and container together,
 * the table first. TClassDishs rebuilds its classes from a snapshot of TDishes and serialises
 * classes and dishes into the dish-list JSON.
 */
#include "cache/dishes.h"

#include <boost/json.hpp>
#include <exception>

#include "base/helpers.h"
#include "base/json_text.h"
#include "base/run_para.h"
#include "base/syncing.h"
#include "base/text.h"
#include "cache/sql_values.h"
#include "cache/upstream_fetch.h"
#include "cache/upstream_helpers.h"
#include "platform/conn_link.h"

namespace brivel::cache {
namespace {

// Thirteen placeholders in the order DishParams builds them; fLocal is always written as the
// literal 0.
constexpr const char* kInsertDish =
    "INSERT INTO [T_B_Dish]([fDishID], [fDishName], [fDishUnit], [fDishPrice], [fBarCode], [fSimpleCode], "
    "[fFClassID], [fCClassID], [fFClassName], [fCClassName], [fRemark], [fguid], [fpicture], [fLocal]) "
    "VALUES(?, ?, ?, ?, ?, ?,  ?, ?, ?, ?, ?,?,?, 0)";

// The order must match the columns of kInsertDish, with both class IDs before both class names.
// Money2 gives the price two decimals.
db::Params DishParams(const TDishItem& d) {
  return {d.fDishID,     d.fDishName, d.fDishUnit, Money2(d.fDishPrice), d.fBarCode,
          d.fSimpleCode, d.fFClassID, d.fCClassID, d.fFClassName,        d.fCClassName,
          d.fRemark,     d.fGuid,     d.fPicture};
}

// The column widths of T_B_Dish: an upstream text never fails the insert.
constexpr uint16_t kCodeWidth = 50, kNameWidth = 100, kUnitWidth = 20, kTextWidth = 50, kPictureWidth = 255;

// kTake keeps the dish, kSkip drops only this dish, and kBad aborts the whole fetch before
// anything is replaced.
enum class RowResult { kTake, kSkip, kBad };

// A dish without a usable price is left out: stored as 0 it would be a free dish.
RowResult PriceInto(const boost::json::value& row, std::string_view key, std::optional<Currency> absent, TDishItem& d) {
  // `absent` goes to UpstreamAmount for a missing member: the catalogue passes nullopt, while the
  // prepose fetch passes Currency(), so a missing price becomes zero. Per the fetch tests, -1,
  // "abc" and 1e300 give no price, while the quoted "6.3" is accepted.
  const auto price = UpstreamAmount(row, key, absent);
  if (price) {
    d.fDishPrice = *price;
    return RowResult::kTake;
  }
  GPlatLog().AddLog(llWarning, "同步菜品信息 - 菜品[" + d.fDishID + "]价格无效，未同步: " + JsonMemberText(row, key));
  return RowResult::kSkip;
}

// `why` is filled only for kBad. Every listed member must be present, though it may be empty;
// unit, goodsnameen and barcode may be missing. MemberCut trims and cuts to the column width, so "
// 1001 " becomes "1001".
RowResult CatalogueDish(const boost::json::value& row, TDishItem& d, std::string& why) {
  if (!row.is_object()) {
    why = "row is not an object: " + JsonValueText(row);
    return RowResult::kBad;
  }
  // The members without a stated default are part of every row.
  for (const char* key :
       {"goodscode", "id", "goodsname", "price", "typeid", "typename", "smalltypeid", "smalltypename", "picurl"}) {
    if (JsonMember(row, key) == nullptr) {
      why = std::string("row without \"") + key + "\": " + JsonValueText(row);
      return RowResult::kBad;
    }
  }
  d.fDishID = MemberCut(row, "goodscode", kCodeWidth);
  // A code that is blank after trimming counts as missing: the dish would have no lookup key.
  if (d.fDishID.empty()) {
    why = "row without goodscode: " + JsonValueText(row);
    return RowResult::kBad;
  }
  d.fGuid = MemberCut(row, "id", kCodeWidth);
  d.fDishName = MemberCut(row, "goodsname", kNameWidth);
  d.fDishUnit = MemberCut(row, "unit", kUnitWidth);
  d.fSimpleCode = MemberCut(row, "goodsnameen", kTextWidth);
  d.fFClassID = MemberCut(row, "typeid", kTextWidth);
  d.fFClassName = MemberCut(row, "typename", kTextWidth);
  d.fCClassID = MemberCut(row, "smalltypeid", kTextWidth);
  d.fCClassName = MemberCut(row, "smalltypename", kTextWidth);
  d.fPicture = MemberCut(row, "picurl", kPictureWidth);
  d.fBarCode = MemberCut(row, "barcode", kTextWidth);
  // The price is checked last, so a skipped dish is fully mapped and then dropped by the caller.
  return PriceInto(row, "price", std::nullopt, d);
}

// Maps one prepose dish, where only num is required. Its widths are literal and narrower than the
// catalogue's: a 25-digit num keeps its first 20 characters.
RowResult PreposeDish(const boost::json::value& row, TDishItem& d, std::string& why) {
  if (!row.is_object()) {
    why = "dish is not an object: " + JsonValueText(row);
    return RowResult::kBad;
  }
  d.fDishID = MemberCut(row, "num", 20);
  if (d.fDishID.empty()) {
    why = "dish without num: " + JsonValueText(row);
    return RowResult::kBad;
  }
  d.fGuid = MemberCut(row, "uuid_key", 50);
  d.fDishName = MemberCut(row, "name", 50);
  d.fSimpleCode = MemberCut(row, "zjf", 15);
  // The answer has one class level, so the same code and name fill both the first-level and the
  // second-level fields.
  d.fFClassID = d.fCClassID = MemberCut(row, "pxdlNum", 50);
  d.fFClassName = d.fCClassName = MemberCut(row, "pxdlName", 50);
  const std::string file = MemberCut(row, "pxdt_file", 200);
  if (!file.empty()) d.fPicture = TrimAndCut(Trim(JsonMemberText(row, "imgUrl")) + file, 200);
  d.fBarCode = MemberCut(row, "sptm", 50);
  return PriceInto(row, "standard_price", Currency(), d);
}

}  // namespace

// The two indexes key by dish code and by upstream identity. Attaching them to items_ is what lets
// the lookups find items that Append or Assign add later.
TDishes::TDishes()
    : by_id_([](const TDishItem& i) { return i.fDishID; }), by_guid_([](const TDishItem& i) { return i.fGuid; }) {
  items_.Attach(&by_id_);
  items_.Attach(&by_guid_);
}

bool TDishes::LoadFromDB() {
  // The mapper reads columns by name, and a failed query is logged to GSysLog.
  return LoadItems("SELECT * FROM T_B_Dish ORDER BY fDishID", {}, GSysLog(), "查询失败", "TDishes.LoadFromDB",
                   [](const db::DataSet& ds, size_t r, TDishItem& d) {
                     d.FKeyID = ds.AsInteger(r, "fKeyID");
                     d.fDishID = ds.AsString(r, "fDishID");
                     d.fDishName = ds.AsString(r, "fDishName");
                     d.fDishUnit = ds.AsString(r, "fDishUnit");
                     d.fDishPrice = ds.AsCurrency(r, "fDishPrice");
                     d.fBarCode = ds.AsString(r, "fBarCode");
                     d.fSimpleCode = ds.AsString(r, "fSimpleCode");
                     d.fFClassID = ds.AsString(r, "ffclassID");
                     d.fCClassID = ds.AsString(r, "fcclassID");
                     d.fFClassName = ds.AsString(r, "ffclassName");
                     d.fCClassName = ds.AsString(r, "fcclassName");
                     d.fRemark = ds.AsString(r, "fRemark");
                     d.fPicture = ds.AsString(r, "fpicture");
                     d.fGuid = ds.AsString(r, "fGuid");
                   });
}

std::optional<TDishItem> TDishes::LocateByID(std::string_view ADishID) const {
  // An exception inside the callback is logged at debug level. CopyAt hands back a copy, so the
  // caller holds no reference into the locked container.
  return LogFailure(GSysLog(), llDebug, "TDishes.LocateByID Err - ", [&] {
    Guard g = Lock();
    return items_.CopyAt(by_id_.Find(std::string(ADishID)));
  });
}

std::optional<TDishItem> TDishes::LocateByUUID(std::string_view AUUID) const {
  return LogFailure(GSysLog(), llDebug, "TDishes.LocateByUUID Err - ", [&] {
    Guard g = Lock();
    return items_.CopyAt(by_guid_.Find(std::string(AUUID)));
  });
}

bool TDishes::InsertItemToDB(const TDishItem& AItem) {
  Guard g = Lock();
  // Holding the lock across Exec keeps another writer from running between the append and the
  // INSERT.
  items_.Append(AItem);
  return Exec(kInsertDish, DishParams(AItem));
}

bool TDishes::ReplaceAll(std::vector<TDishItem> dishes, std::string_view what) {
  // An empty answer never empties a catalogue that holds dishes: it is logged and refused. When
  // nothing is held, an empty list goes through.
  if (dishes.empty()) {
    if (const size_t held = Count(); held > 0) {
      LogEmptyAnswerKept(what, held);
      return false;
    }
  }
  std::vector<db::BatchStatement> batch;
  // One slot for the DELETE plus one INSERT per dish.
  batch.reserve(dishes.size() + 1);
  // DELETE rather than TRUNCATE: it stays inside the transaction on every backend.
  batch.push_back({"DELETE FROM [T_B_Dish]", {}});
  for (const auto& d : dishes) batch.push_back({kInsertDish, DishParams(d)});
  // GSyncing is set for the rest of the call and restored on leaving, early return included.
  SyncingScope syncing;
  // The table is replaced first; the container changes only after the whole transaction succeeded,
  // so a failed batch leaves both on the old catalogue.
  if (!ReplaceInTransaction(batch)) return false;
  // The lock is taken only for the swap, so readers are not held during the transaction.
  Guard g = Lock();
  items_.Assign(std::move(dishes));
  return true;
}

bool TDishes::GetFromHttpPost3(TConnLink& link, const TRunPara& para) {
  // The fetch name, the prefix of a failed request and the update prefix, which the shared page
  // fetch uses in its log lines.
  static constexpr CatalogueFetchTexts kTexts{"同步菜品信息", "菜品更新：Http_post异常 - ", "菜品更新:"};
  bool ok = false;
  try {
    std::vector<boost::json::value> rows;
    // `rows` collects the rows of every page. A failed page makes the fetch return false, and then
    // nothing is replaced.
    if (FetchCataloguePages(link, para, "goods/getGoodsForct", kTexts, rows)) {
      std::vector<TDishItem> dishes;
      dishes.reserve(rows.size());
      ok = true;
      for (const auto& row : rows) {
        TDishItem d;
        std::string why;
        const RowResult r = CatalogueDish(row, d, why);
        if (r == RowResult::kBad) {
          GPlatLog().AddLog(llError, "同步菜品信息 Err - " + why);
          // A break rather than a return, so that the Fail line below is still logged.
          ok = false;
          break;
        }
        if (r == RowResult::kTake) dishes.push_back(std::move(d));
      }
      // The && skips the replacement when any row was malformed.
      ok = ok && ReplaceAll(std::move(dishes), "同步菜品信息");
    }
  } catch (const std::exception& e) {
    GPlatLog().AddLog(llError, std::string("同步菜品信息 Err - ") + e.what());
    ok = false;
  }
  GPlatLog().AddLog(llDebug, std::string("同步菜品信息 - ") + (ok ? "Succ" : "Fail"));
  return ok;
}

bool TDishes::GetFromHttpPrepose(TConnLink& link, const TRunPara& para) {
  try {
    // PreposeStyleUrl chooses the server; with iPlat 3 the tests see a request to
    // /insideApi/api/getCtFileItems?merchId=M01.
    const std::string url = PreposeStyleUrl(para, "getCtFileItems");
    GPlatLog().AddLog(llDebug, "TDishes.GetFromHttpPrepose Send - " + url);
    std::string reply, err, data;
    if (!link.SendInfo_Get(url, reply, err)) {
      GPlatLog().AddLog(llDebug, "TDishes.GetFromHttpPrepose Http_get Err - " + err);
      return false;
    }
    GPlatLog().AddLog(llDebug, "TDishes.GetFromHttpPrepose Receive - " + reply);
    // A reply with a failing code is refused here; data that decodes to nothing is refused just
    // below.
    if (!UnwrapPreposeReply(reply, data)) return false;
    if (data.empty()) {
      GPlatLog().AddLog(llDebug, "TDishes.GetFromHttpPrepose 解码失败");
      return false;
    }
    const auto groups = ParseJson(data);
    // The data must be an array of groups. A group without an array `list` is skipped, not treated
    // as an error.
    if (!groups || !groups->is_array()) return false;
    std::vector<TDishItem> dishes;
    for (const auto& group : groups->get_array()) {
      const auto* list = JsonMember(group, "list");
      if (list == nullptr || !list->is_array()) continue;
      for (const auto& row : list->get_array()) {
        TDishItem d;
        std::string why;
        const RowResult r = PreposeDish(row, d, why);
        if (r == RowResult::kBad) {
          GPlatLog().AddLog(llError, "同步菜品信息 Err - " + why);
          // Returns at once, before any replacement, and without logging a Fail line, unlike
          // GetFromHttpPost3.
          return false;
        }
        if (r == RowResult::kTake) dishes.push_back(std::move(d));
      }
    }
    if (!ReplaceAll(std::move(dishes), "TDishes.GetFromHttpPrepose")) return false;
    GPlatLog().AddLog(llDebug, "TDishes.GetFromHttpPrepose - 同步菜品信息 Succ");
    return true;
  } catch (const std::exception& e) {
    GPlatLog().AddLog(llError, std::string("同步菜品信息 Err - ") + e.what());
    return false;
  }
}

bool TDishes::DeleteAll() {
  Guard g = Lock();
  // A TRUNCATE, whereas ReplaceAll empties the table with DELETE inside its transaction.
  return Exec(" TRUNCATE TABLE T_B_Dish ", {});
}

// Classes are found by code through this index.
TClassDishs::TClassDishs() : by_code_([](const TClassDishItem& i) { return i.fclassCode; }) {
  items_.Attach(&by_code_);
}

// The lock is entered again by DeleteAll and insertItemToDB, and GetDishsList already holds it
// around this call, so it must allow re-entry by the same thread.
bool TClassDishs::LoadFRomDishs(const TDishes& dishs) {
  return LogFailure(GPlatLog(), llDebug, "TClassDishs.LoadFRomDishs Err - ", [&] {
    const std::vector<TDishItem> dishes = dishs.Snapshot();
    Guard g = Lock();
    DeleteAll();
    // The table was just emptied: classes kept in memory would never be
    // written again, so the container starts afresh with it.
    items_.Clear();
    for (const auto& d : dishes) {
      if (d.fFClassID.empty()) continue;
      // Both tests look at the classes added for earlier dishes only. For dish codes B/B, B is
      // unknown to both tests, so B is added at level 0 and again at level 1 with parent B.
      const bool first_known = by_code_.Find(d.fFClassID).has_value();
      const bool second_known = by_code_.Find(d.fCClassID).has_value();
      // "Known" means at any level: a dish with codes A1/A1 adds nothing once A1 exists as a
      // second-level class.
      if (!first_known) insertItemToDB({d.fFClassID, d.fFClassName, 0, {}});
      // A dish without a second-level code adds only its first-level class; one without a
      // first-level code adds nothing at all.
      if (!d.fCClassID.empty() && !second_known) insertItemToDB({d.fCClassID, d.fCClassName, 1, d.fFClassID});
    }
    return true;
  });
}

bool TClassDishs::GetDishsList(const TDishes& dishs, std::string& sOut) {
  // The lock spans the rebuild and the serialisation, so the classes read below are exactly those
  // just rebuilt.
  Guard g = Lock();
  LoadFRomDishs(dishs);
  const std::vector<TDishItem> dishes = dishs.Snapshot();

  boost::json::object classes;
  boost::json::object subclasses;
  for (const auto& c : items_.items()) {
    // Classes with a level other than 0 or 1 appear in neither list.
    if (c.flevel == 0) {
      boost::json::object e;
      e["dishclasscode"] = c.fclassCode;
      e["dishclassname"] = c.fclassName;
      // Entries are keyed by their position as a string ("0", "1", …), so each list is an object
      // rather than an array.
      classes[std::to_string(classes.size())] = std::move(e);
    } else if (c.flevel == 1) {
      boost::json::object e;
      e["dishsubclasscode"] = c.fclassCode;
      e["dishsubclassname"] = c.fclassName;
      e["dishclasscode"] = c.ffaCode;
      subclasses[std::to_string(subclasses.size())] = std::move(e);
    }
  }
  boost::json::object list;
  for (const auto& d : dishes) {
    boost::json::object e;
    e["dishcode"] = d.fDishID;
    e["dishname"] = d.fDishName;
    e["dishsubclasscode"] = d.fCClassID;
    e["dishclasscode"] = d.fFClassID;
    // Two decimals always: 18 gives "18.00" and 2.5 gives "2.50".
    e["dishprice"] = d.fDishPrice.Format2();
    e["simplecode"] = d.fSimpleCode;
    // dishmark repeats the dish code.
    e["dishmark"] = d.fDishID;
    list[std::to_string(list.size())] = std::move(e);
  }
  // An empty list is written as null rather than {}.
  const auto or_null = [](boost::json::object o) -> boost::json::value {
    if (o.empty()) return nullptr;
    return o;
  };
  boost::json::object root;
  // The sizes are read before the objects are moved into root; the counts are written as strings.
  const size_t nclass = classes.size();
  const size_t nsub = subclasses.size();
  const size_t ndish = list.size();
  root["dishclasslist"] = or_null(std::move(classes));
  root["dishsubclasslist"] = or_null(std::move(subclasses));
  root["dishlist"] = or_null(std::move(list));
  root["dishclasscount"] = std::to_string(nclass);
  root["dishsubclasscount"] = std::to_string(nsub);
  root["dishcount"] = std::to_string(ndish);
  sOut = WriteCompactJson(root);
  return true;
}

bool TClassDishs::insertItemToDB(const TClassDishItem& AItem) {
  Guard g = Lock();
  items_.Append(AItem);
  return Exec("INSERT INTO [T_B_DISH_CLASS]([fclassID],[fclassname],[fclasslevel],[ffaCode]) values(?,?,?,?)",
              {AItem.fclassCode, AItem.fclassName, AItem.flevel, AItem.ffaCode});
}

bool TClassDishs::DeleteAll() {
  Guard g = Lock();
  return Exec("TRUNCATE TABLE T_B_Dish_CLASS", {});
}

std::optional<TClassDishItem> TClassDishs::LocateByID(std::string_view ADishID) const {
  Guard g = Lock();
  return items_.CopyAt(by_code_.Find(std::string(ADishID)));
}

}  // namespace brivel::cache
