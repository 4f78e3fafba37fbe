#pragma once
// The blocks the host shares with the password manager besides messages: the
// base that asks for the low-integrity label only in the password manager's
// own process.
#include "transport/hMappedObject.h"

namespace nx {

// True when the running module is "nxpass.exe" (letter case ignored); asked
// once, then remembered.
bool IsMainApplicationProcess();

class TnxCustomMappedObject : public ThMappedObject {
 protected:
  explicit TnxCustomMappedObject(platform::SharedObjects& objects) : ThMappedObject(objects) {}
  void GetMappingInfo(ThMappedObjectInfo& info) override;
};

}  // namespace nx
