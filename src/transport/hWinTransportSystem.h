#pragma once
// What the host shares with the password manager beside the link's wire
// (platform/PeerLink.h): the transport identifier of their conversation, the
// per-process listener block that publishes a process's listener address,
// and named events.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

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
  TtsGlobalProcessWindowMappedObject(platform::SharedObjects& objects, std::uint32_t transportId);
  // Another process's block, as it is.
  TtsGlobalProcessWindowMappedObject(platform::SharedObjects& objects, platform::ProcessId pid,
                                     std::uint32_t transportId);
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
platform::PeerAddress ProcessListenerAddress(platform::SharedObjects& objects,
                                             platform::ProcessId pid, std::uint32_t transportId);

// --- Named events -------------------------------------------------------------

// A named event of the process's shared objects, made or opened, and
// unsignalled either way (only a signal given from now on counts); closed
// when it goes, through the objects it keeps (it may outlive the link).
class TtsNamedEvent {
 public:
  static platform::ErrorOr<TtsNamedEvent> Open(platform::SharedObjects& objects,
                                               std::u16string_view name);
  ~TtsNamedEvent();
  TtsNamedEvent(TtsNamedEvent&& other) noexcept
      : FObjects(std::move(other.FObjects)), FEvent(std::exchange(other.FEvent, 0)) {}
  TtsNamedEvent& operator=(TtsNamedEvent&&) = delete;

  platform::EventHandle Handle() const noexcept { return FEvent; }

 private:
  TtsNamedEvent(std::shared_ptr<platform::SharedObjects> objects,
                platform::EventHandle event) noexcept
      : FObjects(std::move(objects)), FEvent(event) {}
  std::shared_ptr<platform::SharedObjects> FObjects;
  platform::EventHandle FEvent;
};

// Signals the named event (made if nobody holds it).
platform::ErrorOr<void> SignalNamedEvent(platform::SharedObjects& objects,
                                         std::u16string_view name);

}  // namespace nx
