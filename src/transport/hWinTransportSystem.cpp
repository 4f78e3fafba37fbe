/*
 * Publishes and reads a process's listener address through a small named shared block, and opens
 * or signals named events of the shared objects. A block's name joins the class name, the process
 * id as eight hex digits and, for a non-zero transport identifier, "_TID" and that identifier in
 * decimal. Only the own-process constructor clears the block, so reading another process's block
 * sees what that process wrote.
 */
#include "transport/hWinTransportSystem.h"

#include <cstdio>
#include <string>
#include <utility>

#include "base/Utf8.h"
#include "platform/ProcessInfo.h"

namespace nx {

WideString TransportMappingName(std::u16string_view className, std::uint32_t id) {
  char hex[9];
  // For id 255 the digits are "000000FF"; the ninth byte holds the null snprintf writes, and only
  // the eight digits are appended.
  std::snprintf(hex, sizeof(hex), "%08X", id);
  WideString name(u"TtsMappedObject_");
  name.append(className);
  name.push_back(u'_');
  name.append(AsciiToWide(std::string_view(hex, 8)).View());
  return name;
}

TtsGlobalProcessWindowMappedObject::TtsGlobalProcessWindowMappedObject(
    platform::SharedObjects& objects, std::uint32_t transportId)
    : ThMappedObject(objects), FProcess(platform::CurrentProcessId()), FTransportId(transportId) {
  Create(false);
  Clear();
}

TtsGlobalProcessWindowMappedObject::TtsGlobalProcessWindowMappedObject(
    platform::SharedObjects& objects, platform::ProcessId pid, std::uint32_t transportId)
    : ThMappedObject(objects), FProcess(pid), FTransportId(transportId) {
  Create(false);
}

void TtsGlobalProcessWindowMappedObject::GetMappingInfo(ThMappedObjectInfo& info) {
  // The suffix is decimal while the id is hex: process 16 with transport 5 ends in
  // "_00000010_TID5".
  info.MappingName = TransportMappingName(u"TtsGlobalProcessWindowMappedObject", FProcess);
  if (FTransportId != 0) {
    info.MappingName.append(u"_TID");
    info.MappingName.append(AsciiToWide(std::to_string(FTransportId)).View());
  }
  info.MappingSize = sizeof(TtsGlobalProcessWindowInfo);
  info.LowLevelIntegrity = true;
}

platform::PeerAddress ProcessListenerAddress(platform::SharedObjects& objects,
                                             platform::ProcessId pid, std::uint32_t transportId) {
  const TtsGlobalProcessWindowMappedObject block(objects, pid, transportId);
  const TtsGlobalProcessWindowInfo* info = block.Info();
  return info == nullptr ? 0 : info->ListenerWnd;
}

platform::ErrorOr<TtsNamedEvent> TtsNamedEvent::Open(platform::SharedObjects& objects,
                                                     std::u16string_view name) {
  // The event keeps a shared reference so its destructor can still close the handle;
  // shared_from_this requires that a shared_ptr already owns objects.
  std::shared_ptr<platform::SharedObjects> kept = objects.shared_from_this();
  TtsNamedEvent event(std::move(kept), TRY(objects.OpenNamedEvent(name)));
  // An existing event of that name is opened, not created: it starts unsignalled.
  platform::ResetEventSignal(event.FEvent);
  return event;
}

TtsNamedEvent::~TtsNamedEvent() {
  // A moved-from event holds 0 and closes nothing.
  if (FEvent != 0) FObjects->CloseEvent(FEvent);
}

platform::ErrorOr<void> SignalNamedEvent(platform::SharedObjects& objects,
                                         std::u16string_view name) {
  const platform::EventHandle event = TRY(objects.OpenNamedEvent(name));
  platform::SetEventSignal(event);
  objects.CloseEvent(event);
  return {};
}

}  // namespace nx
