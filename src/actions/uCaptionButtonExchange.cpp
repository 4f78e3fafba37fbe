#include "actions/uCaptionButtonExchange.h"

#include <atomic>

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

platform::WindowHandle GetMainApplicationWindow() noexcept {
  const TCaptionButtonInfo* info = CaptionButtonInfoBlock();
  if (info == nullptr) return 0;
  // Another process owns the block: a fault while reading it means no window.
  std::uint32_t window = 0;
  if (!platform::ReadMappedSafely(&info->hMainWindow, &window, sizeof(window))) return 0;
  return window;
}

void TZentrelPasswordDispatcher::BeforeDispatch(TtsCustomMessage& message) {
  TtsWinDispatcher::BeforeDispatch(message);
  SetDestinationWnd(GetMainApplicationWindow());
}

void SendHideCaptionButtonBalloon(platform::WindowHandle SenderWnd) {
  if (const TCaptionButtonInfo* info = CaptionButtonInfoBlock()) {
    std::uint8_t allowed = 0;
    if (!platform::ReadMappedSafely(&info->AllowHideCaptionButtonBalloon, &allowed,
                                    sizeof(allowed)) ||
        allowed == 0) {
      return;
    }
  }
  TnxmHideCaptionButtonBalloon message;
  message.SenderWnd.Set(SenderWnd);
  MainApplicationDispatcher().Dispatch(&message);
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
