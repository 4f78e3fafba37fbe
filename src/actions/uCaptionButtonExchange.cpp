#include "actions/uCaptionButtonExchange.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <utility>

#include "messages/uTransportMessages.h"
#include "support/hClasses.h"

namespace nx {

TCaptionButtonInfoMappedObject::TCaptionButtonInfoMappedObject() { Create(false); }

void TCaptionButtonInfoMappedObject::GetMappingInfo(ThMappedObjectInfo& info) {
  TnxCustomMappedObject::GetMappingInfo(info);
  info.MappingName = kCaptionButtonInfoMappingName;
  info.MappingSize = sizeof(TCaptionButtonInfo);
}

TCaptionButtonInfo* TCaptionButtonInfoMappedObject::Info() const noexcept {
  return Memory() != nullptr && ViewSize() >= sizeof(TCaptionButtonInfo)
             ? reinterpret_cast<TCaptionButtonInfo*>(Memory())
             : nullptr;
}

namespace {

std::unique_ptr<TCaptionButtonInfoMappedObject> gCaptionButtonInfoMappedObject;
std::atomic<TCaptionButtonInfo*> gCaptionButtonInfoBlock{nullptr};
std::unique_ptr<TZentrelPasswordDispatcher> gMainApplicationDispatcher;

}  // namespace

void OpenCaptionButtonInfoBlock() {
  if (gCaptionButtonInfoMappedObject) return;
  gCaptionButtonInfoMappedObject = std::make_unique<TCaptionButtonInfoMappedObject>();
  gCaptionButtonInfoBlock.store(gCaptionButtonInfoMappedObject->Info());
}

void CloseCaptionButtonInfoBlock() noexcept {
  gCaptionButtonInfoBlock.store(nullptr);
  gCaptionButtonInfoMappedObject.reset();
  TObjectLock lock(GlobalLockableObject());
  gMainApplicationDispatcher.reset();
}

TCaptionButtonInfo* CaptionButtonInfoBlock() noexcept { return gCaptionButtonInfoBlock.load(); }

bool ReadCaptionButtonState(TCaptionButtonState& state) noexcept {
  const TCaptionButtonInfo* info = CaptionButtonInfoBlock();
  if (info == nullptr) return false;
  // Another process owns the block: a fault while reading it means nothing
  // was read. The copy stays inside the block (Info() checked its size).
  constexpr std::size_t kEnd = offsetof(TCaptionButtonInfo, AllowHideCaptionButtonBalloon) + 1;
  static_assert(kEnd <= sizeof(TCaptionButtonInfo));
  unsigned char bytes[kEnd];
  if (!platform::ReadMappedSafely(info, bytes, sizeof(bytes))) return false;
  std::uint32_t window = 0;
  std::memcpy(&window, bytes + offsetof(TCaptionButtonInfo, hMainWindow), sizeof(window));
  state.MainWindow = window;
  state.Locked = bytes[offsetof(TCaptionButtonInfo, IsLocked)] != 0;
  state.AllowHideBalloon = bytes[offsetof(TCaptionButtonInfo, AllowHideCaptionButtonBalloon)] != 0;
  return true;
}

platform::WindowHandle GetMainApplicationWindow() noexcept {
  TCaptionButtonState state;
  return ReadCaptionButtonState(state) ? state.MainWindow : 0;
}

namespace {
// The main window the calling thread's DispatchTo read, for the next
// BeforeDispatch on that thread only: the dispatcher is one for the process
// and several threads dispatch through it, and a dispatch nested in this one
// (while a send waits) reads the block itself.
thread_local platform::WindowHandle tKnownMainWindow = 0;
}  // namespace

bool TZentrelPasswordDispatcher::DispatchTo(TtsCustomMessage* message,
                                            platform::WindowHandle mainWindow) {
  tKnownMainWindow = mainWindow;
  struct Forget {
    ~Forget() { tKnownMainWindow = 0; }
  } forget;
  return Dispatch(message);
}

void TZentrelPasswordDispatcher::BeforeDispatch(TtsCustomMessage& message) {
  TtsWinDispatcher::BeforeDispatch(message);
  const platform::WindowHandle known = std::exchange(tKnownMainWindow, 0);
  SetDestinationWnd(known != 0 ? known : GetMainApplicationWindow());
}

void SendHideCaptionButtonBalloon(platform::WindowHandle senderWnd) {
  platform::WindowHandle mainWindow = 0;
  if (CaptionButtonInfoBlock() != nullptr) {
    TCaptionButtonState state;
    if (!ReadCaptionButtonState(state) || !state.AllowHideBalloon) return;
    mainWindow = state.MainWindow;
  }
  TnxmHideCaptionButtonBalloon message;
  message.SenderWnd.Set(senderWnd);
  MainApplicationDispatcher().DispatchTo(&message, mainWindow);
}

TZentrelPasswordDispatcher& MainApplicationDispatcher() {
  TObjectLock lock(GlobalLockableObject());
  if (!gMainApplicationDispatcher) {
    gMainApplicationDispatcher =
        std::make_unique<TZentrelPasswordDispatcher>(GetMainApplicationWindow());
  }
  return *gMainApplicationDispatcher;
}

}  // namespace nx
