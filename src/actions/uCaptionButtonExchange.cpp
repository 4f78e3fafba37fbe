/*
 * Opens the shared caption-button block, reads it, and routes host messages to the main window
 * that the block names. The mapped object is created in its constructor with this block's name and
 * size. Info() hands out the memory only when the mapped view covers the whole struct.
 * ReadCaptionButtonState copies the leading bytes in one guarded read. GetMainApplicationWindow
 * and SendHideCaptionButtonBalloon both build on that read, and DispatchTo falls back to it when
 * the caller passes no window.
 */
#include "actions/uCaptionButtonExchange.h"

#include <cstddef>
#include <cstring>
#include <utility>

#include "messages/uTransportMessages.h"

namespace nx {

TCaptionButtonInfoMappedObject::TCaptionButtonInfoMappedObject(platform::SharedObjects& objects)
    : TnxCustomMappedObject(objects) {
  Create(false);
}

void TCaptionButtonInfoMappedObject::GetMappingInfo(ThMappedObjectInfo& info) {
  TnxCustomMappedObject::GetMappingInfo(info);
  info.MappingName = kCaptionButtonInfoMappingName;
  // Info() relies on this size: a view smaller than the struct yields nullptr.
  info.MappingSize = sizeof(TCaptionButtonInfo);
}

TCaptionButtonInfo* TCaptionButtonInfoMappedObject::Info() const noexcept {
  return Memory() != nullptr && ViewSize() >= sizeof(TCaptionButtonInfo)
             ? reinterpret_cast<TCaptionButtonInfo*>(Memory())
             : nullptr;
}

bool ReadCaptionButtonState(const TCaptionButtonInfo* info, TCaptionButtonState& state) noexcept {
  if (info == nullptr) return false;
  // Another process owns the block: a fault while reading it means nothing
  // was read. The copy stays inside the block (Info() checked its size).
  constexpr std::size_t kEnd = offsetof(TCaptionButtonInfo, AllowHideCaptionButtonBalloon) + 1;
  static_assert(kEnd <= sizeof(TCaptionButtonInfo));
  unsigned char bytes[kEnd];
  if (!platform::ReadMappedSafely(info, bytes, sizeof(bytes))) return false;
  std::uint32_t window = 0;
  // Fields are taken from the local copy by offset because the packed layout may leave them
  // unaligned; state is written only after the read has succeeded.
  std::memcpy(&window, bytes + offsetof(TCaptionButtonInfo, hMainWindow), sizeof(window));
  state.MainWindow = window;
  state.Locked = bytes[offsetof(TCaptionButtonInfo, IsLocked)] != 0;
  state.AllowHideBalloon = bytes[offsetof(TCaptionButtonInfo, AllowHideCaptionButtonBalloon)] != 0;
  return true;
}

platform::WindowHandle GetMainApplicationWindow(const TCaptionButtonInfo* info) noexcept {
  TCaptionButtonState state;
  return ReadCaptionButtonState(info, state) ? state.MainWindow : 0;
}

bool TMainApplicationDispatcher::DispatchTo(TtsCustomMessage* message,
                                            platform::WindowHandle mainWindow) {
  TtsLinkDispatcher dispatcher(
      FLink, mainWindow != 0 ? mainWindow : GetMainApplicationWindow(FCaptionBlock));
  return dispatcher.Dispatch(message);
}

void SendHideCaptionButtonBalloon(TMainApplicationDispatcher& dispatcher,
                                  platform::WindowHandle senderWnd,
                                  TtsReusedMessage<TnxmHideCaptionButtonBalloon>& reused) {
  platform::WindowHandle mainWindow = 0;
  if (const TCaptionButtonInfo* info = dispatcher.CaptionBlock()) {
    TCaptionButtonState state;
    // An unreadable block or a cleared allow flag drops the message before a reused object is
    // taken.
    if (!ReadCaptionButtonState(info, state) || !state.AllowHideBalloon) return;
    mainWindow = state.MainWindow;
  }
  // The message is taken only once sending is decided. A nonzero window read above is passed on,
  // so dispatch does not read the block again.
  const TtsReusedMessage<TnxmHideCaptionButtonBalloon>::Use message = reused.Take();
  message->SenderWnd.Set(senderWnd);
  dispatcher.DispatchTo(&*message, mainWindow);
}

}  // namespace nx
