// TDevices: the POS, control and settlement terminals of T_B_Pos (types 0 and
// 1), with their HTTP token and TCP connection. Lookups and tokens behave as
// those of TMachines (cache/terminal_register.h).
//
// Thread safety: every operation takes the register's lock; lookups return copies.
#pragma once

#include <string>

#include "cache/terminal_register.h"

namespace brivel::cache {

struct TDeviceItem {
  std::string FSnNum;      // fSN
  std::string FPosId;      // fPosID
  std::string FPosName;    // fPosName
  int FPosType = 0;        // fPosType: 0 or 1
  ConnRef FIocpContext;    // not owned
  std::string FHttpToken;  // memory only
};

class TDevices : public TerminalRegister<TDeviceItem> {
 public:
  // Replaces the register with the rows of T_B_Pos of types 0 and 1.
  bool LoadFromDB();
};

}  // namespace brivel::cache
