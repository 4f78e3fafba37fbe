#pragma once
// The window link's wire, which the password manager shares and which never
// changes: the registered message names, the block names, the two headers,
// the result event's name. Private to the window link (WindowPeerLink.cpp);
// the wire's own tests read it to craft what a misbehaving peer would send.
#include <cstddef>
#include <cstdint>
#include <string>

namespace nx::platform::wire {

// Registered window messages. A dispatch carries (block identifier, block
// size); a destroy-clone request carries the clone's handle.
inline constexpr char16_t kDispatchMessageName[] =
    u"hWinTransportSystem_DispatchMessage_366777907C9C";
inline constexpr char16_t kDestroyMappingCloneMessageName[] =
    u"hWinTransportSystem_DestroyMappingClone_D56B9F3B4478";
inline constexpr char16_t kShutdownMessageName[] =
    u"hWinTransportSystem_ShutdownMessage_664127F2F5AA";
inline constexpr char16_t kSendNonBlockingMessageName[] =
    u"hWinTransportSystem_SendNonBlockingMessage_1C9B4CD76C2D";

// The block classes: "TtsMappedObject_<class>_<identifier as 8 hex digits>".
inline constexpr char16_t kDispatcherBlockClass[] = u"TtsDispatcherMappedObject";
inline constexpr char16_t kResultBlockClass[] = u"TtsResultMappedObject";

inline constexpr std::int64_t kDispatcherSignature = 0x0000B72CDA640EA1;
inline constexpr std::int64_t kResultSignature = 0x0000406F533549C4;

// A clone of a block is kept this long for its reader to report.
inline constexpr std::uint32_t kCloneLifeMs = 30000;
// The wait for a destroy-clone request to the block's keeper.
inline constexpr unsigned kDestroyCloneTimeoutMs = 6000;

#pragma pack(push, 1)
struct DispatcherHeader {
  std::int64_t Signature;
  std::uint16_t Version;
  std::uint32_t TransportSystemID;
  std::uint8_t IsSameProcessDispatch;
  std::uint8_t SendMessageDispatched;
  std::uint32_t PostMappingHandle;
  std::uint32_t PostMappingDestroyWnd;
  std::uint8_t WaitForResultPreparedEvent;
  std::uint32_t ResultMappingNameID;
  std::uint32_t ResultMappingSize;
  std::uint32_t ResultMappingHandle;
  std::uint32_t ResultMappingDestroyWnd;
};

struct ResultHeader {
  std::int64_t Signature;
  std::uint16_t Version;
};
#pragma pack(pop)

static_assert(sizeof(DispatcherHeader) == 41);
static_assert(offsetof(DispatcherHeader, Signature) == 0);
static_assert(offsetof(DispatcherHeader, Version) == 8);
static_assert(offsetof(DispatcherHeader, TransportSystemID) == 10);
static_assert(offsetof(DispatcherHeader, IsSameProcessDispatch) == 14);
static_assert(offsetof(DispatcherHeader, SendMessageDispatched) == 15);
static_assert(offsetof(DispatcherHeader, PostMappingHandle) == 16);
static_assert(offsetof(DispatcherHeader, PostMappingDestroyWnd) == 20);
static_assert(offsetof(DispatcherHeader, WaitForResultPreparedEvent) == 24);
static_assert(offsetof(DispatcherHeader, ResultMappingNameID) == 25);
static_assert(offsetof(DispatcherHeader, ResultMappingSize) == 29);
static_assert(offsetof(DispatcherHeader, ResultMappingHandle) == 33);
static_assert(offsetof(DispatcherHeader, ResultMappingDestroyWnd) == 37);
static_assert(sizeof(ResultHeader) == 10);
static_assert(offsetof(ResultHeader, Version) == 8);

inline constexpr std::uint32_t kDispatcherHeaderSize = sizeof(DispatcherHeader);
inline constexpr std::uint32_t kResultHeaderSize = sizeof(ResultHeader);

// "TtsMappedObject_<blockClass>_<id as %08X>".
std::u16string BlockName(std::u16string_view blockClass, std::uint32_t id);
// "{CEA68AE7-EF0E-4AD5-9BAF-38DB1A30EF56-<id as a signed 32-bit number>}".
std::u16string ResultEventName(std::uint32_t dispatcherBlockId);

}  // namespace nx::platform::wire
