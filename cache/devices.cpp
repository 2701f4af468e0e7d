/*
 * Fills the device register from T_B_Pos, keeping only rows of position types 0 and 1.
 * LoadRegister maps each row through ReadDevice and puts the query text into the failure log line.
 */
#include "cache/devices.h"

namespace brivel::cache {
namespace {

constexpr std::string_view kSelect = " SELECT fSN, fPosID, fPosName, fPosType FROM T_B_Pos WHERE fPosType in (0,1) ";

TDeviceItem ReadDevice(const db::DataSet& ds, size_t r) {
  TDeviceItem d;
  d.FSnNum = ds.AsString(r, "fSN");
  d.FPosId = ds.AsString(r, "fPosID");
  d.FPosName = ds.AsString(r, "fPosName");
  d.FPosType = static_cast<int>(ds.AsInteger(r, "fPosType"));
  return d;
}

}  // namespace

bool TDevices::LoadFromDB() {
  return LoadRegister(kSelect, "TDevices.LoadFromDB 查询失败- " + std::string(kSelect), "TDevices.LoadFromDB",
                      ReadDevice);
}

}  // namespace brivel::cache
