/*
 * Decides, once per process, whether this is the password manager's own module, and asks the
 * mapped blocks for the low-integrity label only there.
 */
#include "actions/uCustomMappedObject.h"

#include "base/TextCase.h"
#include "platform/ProcessInfo.h"
#include "support/uProjectFilesLocation.h"

namespace nx {

bool IsMainApplicationProcess() {
  static const bool isMain =
      SameText(ExtractFileName(platform::ModuleFilePath()).View(), u"nxpass.exe");
  return isMain;
}

void TnxCustomMappedObject::GetMappingInfo(ThMappedObjectInfo& info) {
  ThMappedObject::GetMappingInfo(info);
  if (IsMainApplicationProcess()) info.LowLevelIntegrity = true;
}

}  // namespace nx
