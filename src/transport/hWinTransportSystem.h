#pragma once
// What the host shares with the password manager beside the link's wire
// (platform/PeerLink.h): the transport identifier of their conversation, the
// per-process listener block that publishes a process's listener address,
// and named events.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/WideString.h"
#include "platform/PeerLink.h"
#include "platform/SharedMemory.h"
#include "transport/hMappedObject.h"

namespace nx {

// --- The transport identifier ------------------------------------------------

inline constexpr std::uint32_t kHostTransportSystemID = 2280326657u;  // 0x87EB0601

// --- The per-process listener block ------------------------------------------------

#pragma pack(push, 1)
struct TtsGlobalProcessWindowInfo {
  std::uint32_t ListenerWnd;
};
#pragma pack(pop)

static_assert(sizeof(TtsGlobalProcessWindowInfo) == 4);

// The name a transport block of that class and identifier has:
// "TtsMappedObject_<class>_<identifier as 8 hex digits>".
WideString TransportMappingName(std::u16string_view className, std::uint32_t id);

// "TtsGlobalProcessWindowMappedObject" of a process, named by its process id
// and the conversation's transport identifier ("_TID<id>", none for 0).
class TtsGlobalProcessWindowMappedObject : public ThMappedObject {
 public:
  // The own process's block, cleared.
  explicit TtsGlobalProcessWindowMappedObject(std::uint32_t transportId);
  // Another process's block, as it is.
  TtsGlobalProcessWindowMappedObject(platform::ProcessId pid, std::uint32_t transportId);
  ~TtsGlobalProcessWindowMappedObject() override = default;

  TtsGlobalProcessWindowInfo* Info() const noexcept {
    return Memory() != nullptr && ViewSize() >= sizeof(TtsGlobalProcessWindowInfo)
               ? reinterpret_cast<TtsGlobalProcessWindowInfo*>(Memory())
               : nullptr;
  }

 protected:
  void GetMappingInfo(ThMappedObjectInfo& info) override;

 private:
  platform::ProcessId FProcess;
  std::uint32_t FTransportId;
};

// The listener address another process publishes in its listener block; 0
// when it publishes none.
platform::PeerAddress ProcessListenerAddress(platform::ProcessId pid, std::uint32_t transportId);

// --- Named events -------------------------------------------------------------

// Made or opened, and unsignalled either way; 0 on failure.
platform::EventHandle CreateNamedEvent(std::u16string_view name) noexcept;
void SignalNamedEvent(std::u16string_view name) noexcept;

}  // namespace nx
