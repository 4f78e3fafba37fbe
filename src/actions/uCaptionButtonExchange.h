#pragma once
// The caption-button information block (the password manager's main window,
// whether it is locked) and the dispatcher through which the host sends every
// message to that window. The layout is shared with the password manager.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "actions/uCustomMappedObject.h"
#include "platform/Messages.h"
#include "platform/PeerLink.h"
#include "transport/hLinkTransportSystem.h"

namespace nx {

class TnxmHideCaptionButtonBalloon;

#pragma pack(push, 1)
struct TCaptionButtonSettings {
  std::int32_t CaptionButtonShift;
  std::uint8_t ClipboardEncryption;
};

struct TCaptionButtonInfo {
  std::uint32_t hMainWindow;
  std::uint32_t dwPID;
  std::uint32_t hCallWndProcRetHook;
  std::uint32_t LanguageLocale;
  std::uint8_t IsLocked;
  std::uint8_t AllowHideCaptionButtonBalloon;
  std::uint32_t CaptionButtonMenuOwnerWindow;
  std::uint8_t IsVirtualKeyboardShown;
  TCaptionButtonSettings Settings;
};
#pragma pack(pop)

static_assert(sizeof(TCaptionButtonInfo) == 28);
static_assert(offsetof(TCaptionButtonInfo, hMainWindow) == 0);
static_assert(offsetof(TCaptionButtonInfo, dwPID) == 4);
static_assert(offsetof(TCaptionButtonInfo, hCallWndProcRetHook) == 8);
static_assert(offsetof(TCaptionButtonInfo, LanguageLocale) == 12);
static_assert(offsetof(TCaptionButtonInfo, IsLocked) == 16);
static_assert(offsetof(TCaptionButtonInfo, AllowHideCaptionButtonBalloon) == 17);
static_assert(offsetof(TCaptionButtonInfo, CaptionButtonMenuOwnerWindow) == 18);
static_assert(offsetof(TCaptionButtonInfo, IsVirtualKeyboardShown) == 22);
static_assert(offsetof(TCaptionButtonInfo, Settings) == 23);
static_assert(offsetof(TCaptionButtonInfo, Settings.ClipboardEncryption) == 27);

inline constexpr char16_t kCaptionButtonInfoMappingName[] =
    u"nxCaptionButtonInfo:{1EBDB35A-9CAC-4A5D-9DB4-D4B715DD28C8}";

class TCaptionButtonInfoMappedObject : public TnxCustomMappedObject {
 public:
  explicit TCaptionButtonInfoMappedObject(platform::SharedObjects& objects);
  TCaptionButtonInfo* Info() const noexcept;

 protected:
  void GetMappingInfo(ThMappedObjectInfo& info) override;
};

// The fields of the block that an event looks at, copied out in one read.
struct TCaptionButtonState {
  platform::WindowHandle MainWindow = 0;
  bool Locked = true;
  bool AllowHideBalloon = false;
};

// One safe copy of the block's leading fields (hMainWindow to
// AllowHideCaptionButtonBalloon); false, with `state` left as it was, when the
// block (`info`) is not mapped (nullptr) or cannot be read.
bool ReadCaptionButtonState(const TCaptionButtonInfo* info, TCaptionButtonState& state) noexcept;

// hMainWindow of the block; 0 when it is not mapped or cannot be read.
platform::WindowHandle GetMainApplicationWindow(const TCaptionButtonInfo* info) noexcept;

// The host's messages to the password manager's main window, over the
// process's link; made by the process's main routine, with the process's
// caption-button block (nullptr: none), which outlives it.
class TMainApplicationDispatcher {
 public:
  TMainApplicationDispatcher(platform::PeerLink& link,
                             const TCaptionButtonInfo* captionBlock) noexcept
      : FLink(link), FCaptionBlock(captionBlock) {}
  platform::PeerLink& Link() const noexcept { return FLink; }
  const TCaptionButtonInfo* CaptionBlock() const noexcept { return FCaptionBlock; }

  // Dispatches to `mainWindow`, which the caller read from the block for this
  // event; with 0 the block is read at dispatch. Any thread.
  bool DispatchTo(TtsCustomMessage* message, platform::WindowHandle mainWindow);
  bool Dispatch(TtsCustomMessage* message) { return DispatchTo(message, 0); }

 private:
  platform::PeerLink& FLink;
  const TCaptionButtonInfo* const FCaptionBlock;
};

// Asks the password manager to hide its caption-button balloon, unless the
// dispatcher's block says that is not allowed; with no block the message goes
// anyway (and fails without a main window).
// `reused` is the message object to fill and post.
void SendHideCaptionButtonBalloon(TMainApplicationDispatcher& dispatcher,
                                  platform::WindowHandle senderWnd,
                                  TtsReusedMessage<TnxmHideCaptionButtonBalloon>& reused);

}  // namespace nx
