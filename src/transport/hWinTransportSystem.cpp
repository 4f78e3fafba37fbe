#include "transport/hWinTransportSystem.h"

#include <cstdio>
#include <string>

#include "base/Utf8.h"
#include "platform/ProcessInfo.h"

namespace nx {

WideString TransportMappingName(std::u16string_view className, std::uint32_t id) {
  char hex[9];
  std::snprintf(hex, sizeof(hex), "%08X", id);
  WideString name(u"TtsMappedObject_");
  name.append(className);
  name.push_back(u'_');
  name.append(AsciiToWide(std::string_view(hex, 8)).View());
  return name;
}

TtsGlobalProcessWindowMappedObject::TtsGlobalProcessWindowMappedObject(std::uint32_t transportId)
    : FProcess(platform::CurrentProcessId()), FTransportId(transportId) {
  Create(false);
  Clear();
}

TtsGlobalProcessWindowMappedObject::TtsGlobalProcessWindowMappedObject(platform::ProcessId pid,
                                                                       std::uint32_t transportId)
    : FProcess(pid), FTransportId(transportId) {
  Create(false);
}

void TtsGlobalProcessWindowMappedObject::GetMappingInfo(ThMappedObjectInfo& info) {
  info.MappingName = TransportMappingName(u"TtsGlobalProcessWindowMappedObject", FProcess);
  if (FTransportId != 0) {
    info.MappingName.append(u"_TID");
    info.MappingName.append(AsciiToWide(std::to_string(FTransportId)).View());
  }
  info.MappingSize = sizeof(TtsGlobalProcessWindowInfo);
  info.LowLevelIntegrity = true;
}

platform::PeerAddress ProcessListenerAddress(platform::ProcessId pid, std::uint32_t transportId) {
  const TtsGlobalProcessWindowMappedObject block(pid, transportId);
  const TtsGlobalProcessWindowInfo* info = block.Info();
  return info == nullptr ? 0 : info->ListenerWnd;
}

platform::EventHandle CreateNamedEvent(std::u16string_view name) noexcept {
  const platform::EventHandle event = platform::CreateOrOpenNamedEvent(name);
  // An existing event of that name is opened, not created: it starts unsignalled.
  if (event != 0) platform::ResetEventSignal(event);
  return event;
}

void SignalNamedEvent(std::u16string_view name) noexcept {
  const platform::EventHandle event = platform::CreateOrOpenNamedEvent(name);
  platform::SetEventSignal(event);
  platform::CloseEvent(event);
}

}  // namespace nx
