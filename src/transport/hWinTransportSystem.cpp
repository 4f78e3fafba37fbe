#include "transport/hWinTransportSystem.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/Exception.h"
#include "base/Utf8.h"
#include "platform/Clock.h"
#include "platform/Diagnostics.h"
#include "platform/Messages.h"
#include "platform/ProcessInfo.h"
#include "security/hClearStrings.h"
#include "transport/hStream.h"

namespace nx {

// --- Registered window messages --------------------------------------------

namespace {

struct TransportMessages {
  std::uint32_t dispatch, destroyClone, shutdown, sendNonBlocking;
};

const TransportMessages& Messages() {
  static const TransportMessages messages = [] {
    TransportMessages registered{platform::RegisterMessageName(kDispatchMessageName),
                                 platform::RegisterMessageName(kDestroyMappingCloneMessageName),
                                 platform::RegisterMessageName(kShutdownMessageName),
                                 platform::RegisterMessageName(kSendNonBlockingMessageName)};
    for (const std::uint32_t message : {registered.dispatch, registered.destroyClone,
                                        registered.shutdown, registered.sendNonBlocking}) {
      AllowWindowMessage(message);
    }
    return registered;
  }();
  return messages;
}

std::atomic<std::uint32_t> gTransportSystemID{0};

}  // namespace

std::uint32_t DispatchMessageID() { return Messages().dispatch; }
std::uint32_t DestroyMappingCloneMessageID() { return Messages().destroyClone; }
std::uint32_t ShutdownMessageID() { return Messages().shutdown; }
std::uint32_t SendNonBlockingMessageID() { return Messages().sendNonBlocking; }
void RegisterTransportWindowMessages() { Messages(); }
void AllowWindowMessage(std::uint32_t message) noexcept {
  platform::AllowMessageFromLowerIntegrity(message);
}

void SetTransportSystemID(std::uint32_t value) noexcept { gTransportSystemID.store(value); }
std::uint32_t TransportSystemID() noexcept { return gTransportSystemID.load(); }

// --- The hidden window --------------------------------------------------------

void TtsWinWindowMessageEventList::Add(TtsWinWindowMessageEvent event) {
  if (!event.Assigned() || std::find(FEvents.begin(), FEvents.end(), event) != FEvents.end())
    return;
  FEvents.push_back(event);
}

void TtsWinWindowMessageEventList::Remove(TtsWinWindowMessageEvent event) {
  FEvents.erase(std::remove(FEvents.begin(), FEvents.end(), event), FEvents.end());
}

bool TtsWinWindowMessageEventList::Notify(TMessage& message) {
  bool anyHandled = false;
  // A copy: an event may subscribe or unsubscribe while it runs.
  const std::vector<TtsWinWindowMessageEvent> events = FEvents;
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    bool handled = false;
    (*it)(message, handled);
    anyHandled = anyHandled || handled;
  }
  return anyHandled;
}

TtsWinWindow::~TtsWinWindow() {
  // The window's last messages (its destruction) reach no subscriber: they
  // may be gone already.
  {
    ScopedLock lock(*this);
    FEventList = {};
  }
  ReleaseWindow();
}

platform::WindowHandle TtsWinWindow::Window() {
  // An existing window is read without the lock: a listener returning a
  // result holds its own lock and asks for this window, while this window's
  // procedure holds this lock and calls into the listener.
  if (const platform::WindowHandle existing = FWindow.load(std::memory_order_acquire))
    return existing;
  ScopedLock lock(*this);
  if (FWindow.load() == 0) {
    FWindow.store(platform::CreateWindowFor(
        {}, [this](platform::WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                   std::intptr_t lParam) { return WindowProc(window, message, wParam, lParam); }));
  }
  return FWindow.load();
}

void TtsWinWindow::SubscribeToOnMessageEvent(TtsWinWindowMessageEvent event) {
  Window();
  ScopedLock lock(*this);
  FEventList.Add(event);
}

void TtsWinWindow::UnsubscribeFromOnMessageEvent(TtsWinWindowMessageEvent event) {
  ScopedLock lock(*this);
  FEventList.Remove(event);
}

std::intptr_t TtsWinWindow::WindowProc(platform::WindowHandle window, std::uint32_t message,
                                       std::uintptr_t wParam, std::intptr_t lParam) noexcept {
  try {
    if (HandleDestroyWindowHandleMessage(message, wParam)) return 0;
    if (message == ShutdownMessageID()) {
      ReleaseWindow();
      return 0;
    }
    TMessage received{message, wParam, lParam, 0};
    bool handled = false;
    {
      ScopedLock lock(*this);
      handled = FEventList.Notify(received);
    }
    // Events do not set the result: a sender of the dispatch message gets 0.
    if (!handled) return platform::DefaultWindowProcedure(window, message, wParam, lParam);
  } catch (...) {
    // Nothing escapes a window procedure.
    platform::RecordCurrentError(u"the transport window's procedure");
  }
  return 0;
}

void TtsWinWindow::ReleaseWindow() noexcept {
  platform::WindowHandle window = FWindow.exchange(0);
  DestroyWindowHandle(window);
}

// --- Blocks -------------------------------------------------------------------

WideString TransportMappingName(std::u16string_view className, std::uint32_t id) {
  char hex[9];
  std::snprintf(hex, sizeof(hex), "%08X", id);
  WideString name(u"TtsMappedObject_");
  name.append(className);
  name.push_back(u'_');
  name.append(AsciiToWide(std::string_view(hex, 8)).View());
  return name;
}

void TtsMappedObject::GetMappingInfo(ThMappedObjectInfo& info) {
  info.MappingName = TransportMappingName(RunTimeClassName(), FMappingNameID);
  info.MappingName.append(NameSuffix());
  info.MappingSize = FMappingSize;
  info.LowLevelIntegrity = true;
  info.TravelsWithMessage = FTravelsWithMessage;
}

void TtsMappedObject::CreateNew(bool travelsWithMessage) {
  FTravelsWithMessage = travelsWithMessage;
  // A new block must be a new block: when the drawn identifier names one that
  // exists, it is someone else's, and another identifier is drawn.
  for (int attempt = 0; attempt < 16; ++attempt) {
    FMappingNameID = GenerateMappingNameID();
    Create(false);
    if (!Existed()) break;
    Release();
  }
  // A block the system has just made is zero already; writing zeros over it
  // would only fault in every page of a large block one pass early. One that
  // existed after every draw is someone's old block and is wiped.
  if (Existed()) Clear();
}

std::byte* TtsWinMappedObject::MemoryStreamPtr() const noexcept {
  return Memory() == nullptr ? nullptr : Memory() + GetHeaderSize();
}

std::uint32_t TtsWinMappedObject::MemoryStreamSize() const noexcept {
  if (!IsUsable()) return 0;
  return MemorySize() - GetHeaderSize();
}

bool TtsWinMappedObject::IsUsable() const noexcept {
  return Memory() != nullptr && MemorySize() >= GetHeaderSize() && MemorySize() <= ViewSize();
}

TtsDispatcherMappedObject::TtsDispatcherMappedObject(std::uint32_t memoryStreamSize)
    : TtsWinMappedObject(memoryStreamSize + kHeaderSize, 0) {
  CreateNew(true);
}

TtsDispatcherMappedObject::TtsDispatcherMappedObject(std::uint32_t mappingSize,
                                                     std::uint32_t mappingNameID)
    : TtsWinMappedObject(mappingSize, mappingNameID) {
  OpenExistingOnly();
}

TtsResultMappedObject::TtsResultMappedObject(std::uint32_t memoryStreamSize)
    : TtsWinMappedObject(memoryStreamSize + kHeaderSize, 0) {
  CreateNew();
}

TtsResultMappedObject::TtsResultMappedObject(std::uint32_t mappingSize, std::uint32_t mappingNameID,
                                             bool existingOnly, bool travelsWithReply)
    : TtsWinMappedObject(mappingSize, mappingNameID) {
  if (existingOnly) {
    OpenExistingOnly();
  } else {
    OpenExisting(travelsWithReply);
  }
}

TtsGlobalProcessWindowMappedObject::TtsGlobalProcessWindowMappedObject()
    : TtsMappedObject(sizeof(TtsGlobalProcessWindowInfo), platform::CurrentProcessId()) {
  OpenExisting();
  Clear();
}

TtsGlobalProcessWindowMappedObject::TtsGlobalProcessWindowMappedObject(platform::ProcessId pid)
    : TtsMappedObject(sizeof(TtsGlobalProcessWindowInfo), pid) {
  OpenExisting();
}

WideString TtsGlobalProcessWindowMappedObject::NameSuffix() const {
  const std::uint32_t id = TransportSystemID();
  if (id == 0) return {};
  WideString suffix(u"_TID");
  suffix.append(AsciiToWide(std::to_string(id)).View());
  return suffix;
}

// --- Mapping clones -------------------------------------------------------------

TtsMappingCloneManager::TtsMappingCloneManager(TtsWinWindow* window)
    : FWindow(window), FTickCountSource(&platform::TickCount) {}

TtsMappingCloneManager::~TtsMappingCloneManager() {
  ScopedLock lock(*this);
  FList.clear();
}

int TtsMappingCloneManager::IndexOfHandle(platform::MappingHandle handle) const noexcept {
  for (std::size_t i = 0; i < FList.size(); ++i) {
    if (FList[i]->Handle() == handle) return static_cast<int>(i);
  }
  return -1;
}

void TtsMappingCloneManager::Add(platform::MappingHandle handle) {
  ScopedLock lock(*this);
  const std::uint32_t now = FTickCountSource();
  // Clones are added in the order of their time and all live as long, so the
  // ended ones lead the list: a sweep stops at the first living one.
  const auto living = std::find_if(FList.begin(), FList.end(),
                                   [now](const auto& clone) { return !clone->IsLifeEnded(now); });
  FList.erase(FList.begin(), living);
  if (handle != 0 && IndexOfHandle(handle) < 0)
    FList.push_back(std::make_unique<TtsMappingClone>(handle, now));
}

void TtsMappingCloneManager::Remove(platform::MappingHandle handle) {
  ScopedLock lock(*this);
  const int index = handle == 0 ? -1 : IndexOfHandle(handle);
  if (index >= 0) FList.erase(FList.begin() + index);
}

bool TtsMappingCloneManager::Contains(platform::MappingHandle handle) {
  ScopedLock lock(*this);
  return IndexOfHandle(handle) >= 0;
}

int TtsMappingCloneManager::Count() {
  ScopedLock lock(*this);
  return static_cast<int>(FList.size());
}

platform::WindowHandle TtsMappingCloneManager::DestroyWnd() {
  return FWindow == nullptr ? 0 : FWindow->Window();
}

void TtsMappingCloneManager::WindowMessageEvent(TMessage& message, bool& handled) {
  if (message.Msg != DestroyMappingCloneMessageID()) return;
  // Only a clone of this list is closed, whatever value the request names.
  Remove(static_cast<platform::MappingHandle>(message.WParam));
  handled = true;
}

// --- Support routines -------------------------------------------------------------

platform::EventHandle CreateNamedEvent(std::u16string_view name, bool travelsWithMessage) noexcept {
  const platform::EventHandle event = platform::CreateOrOpenNamedEvent(name, travelsWithMessage);
  // An existing event of that name is opened, not created: it starts unsignalled.
  if (event != 0) platform::ResetEventSignal(event);
  return event;
}

void SignalNamedEvent(std::u16string_view name) noexcept {
  const platform::EventHandle event = platform::CreateOrOpenNamedEvent(name);
  platform::SetEventSignal(event);
  platform::CloseEvent(event);
}

bool WaitForEvent(platform::EventHandle event, std::uint32_t timeoutMs, bool dispatchMessages,
                  platform::WindowHandle signaller) {
  if (event == 0) return false;
  // The signaller is looked at between slices of the wait.
  constexpr std::uint32_t kSlice = 100;
  std::uint32_t remaining = timeoutMs;
  for (;;) {
    const std::uint32_t start = platform::TickCount();
    const std::uint32_t slice = signaller != 0 ? std::min(remaining, kSlice) : remaining;
    switch (platform::WaitForEventSignal(event, slice, dispatchMessages)) {
      case platform::EventWait::kSignalled:
        return true;
      case platform::EventWait::kFailed:
        return false;
      case platform::EventWait::kTimedOut:
        if (slice == remaining) return false;
        break;
      case platform::EventWait::kInput: {
        platform::ThreadMessage message;
        if (platform::PeekThreadMessage(message, true)) {
          platform::TranslateThreadMessage(message);
          platform::DispatchThreadMessage(message);
        }
        break;
      }
    }
    if (signaller != 0 && !platform::IsWindowHandle(signaller)) return false;
    const std::uint32_t elapsed = platform::TickCount() - start;
    remaining = elapsed >= remaining ? 0 : remaining - elapsed;
    if (remaining == 0)
      return platform::WaitForEventSignal(event, 0, false) == platform::EventWait::kSignalled;
  }
}

WideString ResultEventName(std::uint32_t dispatcherMappingID) {
  // The identifier as a signed 32-bit number: 4294967293 is "-3".
  const std::string number = std::to_string(static_cast<std::int32_t>(dispatcherMappingID));
  WideString name(u"{CEA68AE7-EF0E-4AD5-9BAF-38DB1A30EF56-");
  name.append(AsciiToWide(number).View());
  name.push_back(u'}');
  return name;
}

platform::EventHandle CreateResultEvent(std::uint32_t dispatcherMappingID,
                                        bool travelsWithSend) noexcept {
  try {
    return CreateNamedEvent(ResultEventName(dispatcherMappingID).View(), travelsWithSend);
  } catch (...) {
    platform::RecordCurrentError(u"creating a result event");
    return 0;
  }
}

void SignalResultEvent(std::uint32_t dispatcherMappingID) noexcept {
  try {
    SignalNamedEvent(ResultEventName(dispatcherMappingID).View());
  } catch (...) {
    platform::RecordCurrentError(u"signalling a result event");
  }
}

platform::ProcessId GetWindowProcessID(platform::WindowHandle window) noexcept {
  if (window == 0) return 0;
  platform::ProcessId process = 0;
  platform::WindowThreadProcess(window, &process);
  return process;
}

// --- Process-wide objects -------------------------------------------------------------

namespace {

std::unique_ptr<TtsWinWindow> gGlobalWinWindow;
std::unique_ptr<TtsMappingCloneManager> gMappingCloneManager;
std::unique_ptr<TtsGlobalProcessWindowListener> gProcessListener;

void EnsureTransportWindowObjects() {
  TObjectLock lock(GlobalLockableObject());
  if (!gGlobalWinWindow) gGlobalWinWindow = std::make_unique<TtsWinWindow>();
  if (!gMappingCloneManager)
    gMappingCloneManager = std::make_unique<TtsMappingCloneManager>(gGlobalWinWindow.get());
}

}  // namespace

void CreateTransportWindowObjects() {
  RegisterTransportWindowMessages();
  EnsureTransportWindowObjects();
}

void FreeTransportWindowObjects() noexcept {
  FreeGlobalProcessWindowListener();
  gMappingCloneManager.reset();
  gGlobalWinWindow.reset();
}

TtsWinWindow& GlobalWinWindow() {
  if (!gGlobalWinWindow) EnsureTransportWindowObjects();
  return *gGlobalWinWindow;
}

TtsMappingCloneManager& MappingCloneManager() {
  if (!gMappingCloneManager) EnsureTransportWindowObjects();
  return *gMappingCloneManager;
}

// --- Dispatcher ---------------------------------------------------------------

std::unique_ptr<TtsCustomDispatchMessageContext> TtsWinDispatcher::CreateMessageContext(
    TtsCustomMessage& message) {
  // Saved twice, first only to count its bytes: the block is made at its
  // final size and the message saved straight into it, so that a large page
  // is not held once more in a growing stream and then copied.
  const auto save = [&message](TStream& stream) {
    ThStream(stream).WriteWideStringInUTF8(message.ClassName());
    message.SaveToStream(stream);
  };
  TCountingStream counter;
  save(counter);
  if (counter.Size() > 0x7FFFFFFF - 64) throw EWriteError();
  const auto size = static_cast<std::uint32_t>(counter.Size());
  auto mapping = std::make_unique<TtsDispatcherMappedObject>(size);
  auto context = std::make_unique<TtsWinDispatchMessageContext>();
  if (mapping->IsUsable()) {
    TtsWinDispatcherMessageHeader& header = *mapping->MessageHeaderPtr();
    header.Signature = kDispatcherSignature;
    header.Version = 1;
    header.TransportSystemID = TransportSystemID();
    header.IsSameProcessDispatch =
        GetWindowProcessID(FDestinationWnd) == platform::CurrentProcessId();
    header.SendMessageDispatched = 0;
    header.WaitForResultPreparedEvent =
        message.DispatchMethod() == TtsDispatchMethod::tdmSend && message.SendNonBlocking();
    header.ResultMappingNameID = ThMappedObject::GenerateMappingNameID();
    header.ResultMappingSize = 0;
    header.ResultMappingHandle = 0;
    header.ResultMappingDestroyWnd = 0;
    TFixedMemoryStream block(std::span<std::byte>(mapping->MemoryStreamPtr(), size), 0);
    save(block);
    if (block.Size() != counter.Size()) throw EWriteError();
  }
  context->SetDispatcherMapping(std::move(mapping));
  return context;
}

namespace {

// The block of a context, when it is there and usable.
TtsDispatcherMappedObject* UsableMapping(TtsCustomDispatchMessageContext& context) {
  auto* winContext = dynamic_cast<TtsWinDispatchMessageContext*>(&context);
  if (winContext == nullptr) return nullptr;
  TtsDispatcherMappedObject* mapping = winContext->DispatcherMapping();
  return mapping != nullptr && mapping->IsUsable() ? mapping : nullptr;
}

// Closes the event handle however the send ends.
struct EventCloser {
  platform::EventHandle event;
  ~EventCloser() { platform::CloseEvent(event); }
};

}  // namespace

bool TtsWinDispatcher::SendData(TtsCustomMessage& message,
                                TtsCustomDispatchMessageContext& context) {
  if (!platform::IsWindowHandle(FDestinationWnd)) return false;
  TtsDispatcherMappedObject* mapping = UsableMapping(context);
  // A block that could not be made is a failed send.
  if (mapping == nullptr) return false;
  TtsWinDispatcherMessageHeader& header = *mapping->MessageHeaderPtr();
  const std::uint32_t identifier = mapping->MappingNameID();
  const std::uint32_t size = mapping->MemorySize();
  if (header.IsSameProcessDispatch) {
    platform::SendWindowMessage(FDestinationWnd, DispatchMessageID(), identifier, size);
    return header.SendMessageDispatched != 0;
  }
  // Made to go with the send: only its receiver opens it (by name).
  const EventCloser event{CreateResultEvent(identifier, true)};
  bool sent;
  if (message.SendNonBlocking()) {
    sent = platform::SendNotifyWindowMessage(FDestinationWnd, DispatchMessageID(), identifier, size,
                                             mapping->MappingHandle(), event.event);
  } else {
    // Bounded: a receiver that stops taking messages fails the send instead of
    // holding the sender for ever.
    std::intptr_t ignored = 0;
    platform::SendWindowMessageTimeout(FDestinationWnd, DispatchMessageID(), identifier, size,
                                       platform::kSendAbortIfHung, message.SendTimeout(), &ignored,
                                       mapping->MappingHandle(), event.event);
    sent = header.SendMessageDispatched != 0;
  }
  if (sent && header.WaitForResultPreparedEvent && event.event != 0) {
    return WaitForEvent(event.event, message.SendTimeout(), message.SendNonBlocking(),
                        FDestinationWnd);
  }
  return sent;
}

bool TtsWinDispatcher::ProcessSendResult(TtsCustomMessage& message,
                                         TtsCustomDispatchMessageContext& context) {
  auto* winContext = dynamic_cast<TtsWinDispatchMessageContext*>(&context);
  if (winContext == nullptr || winContext->DispatcherMapping() == nullptr) return false;
  TtsDispatcherMappedObject* mapping = UsableMapping(context);
  if (mapping == nullptr) return true;
  TtsWinDispatcherMessageHeader& header = *mapping->MessageHeaderPtr();
  const std::uint32_t resultSize = header.ResultMappingSize;
  if (resultSize >= TtsResultMappedObject::kHeaderSize) {
    TtsResultMappedObject result(resultSize, header.ResultMappingNameID, true);
    try {
      if (result.IsUsable() && result.MessageHeaderPtr()->Signature == kResultSignature &&
          result.MessageHeaderPtr()->Version == 1) {
        ThCustomMappedStream stream(result.MemoryStreamPtr(), result.MemoryStreamSize());
        message.LoadFromStream(stream);
      }
    } catch (...) {
      if (result.Existed()) result.Clear();
      throw;
    }
    // A block made just now by this open is zero already: a lying size must
    // not make the sender write gigabytes of zeros.
    if (result.Existed()) result.Clear();
  }
  const std::uint32_t resultHandle = header.ResultMappingHandle;
  if (resultHandle != 0) {
    if (header.IsSameProcessDispatch) {
      platform::CloseMapping(resultHandle);
    } else if (platform::IsWindowHandle(header.ResultMappingDestroyWnd)) {
      std::intptr_t ignored = 0;
      platform::SendWindowMessageTimeout(
          header.ResultMappingDestroyWnd, DestroyMappingCloneMessageID(), resultHandle, 0,
          platform::kSendAbortIfHung, kDestroyCloneTimeout, &ignored);
    }
    header.ResultMappingHandle = 0;
  }
  return true;
}

bool TtsWinDispatcher::PostData(TtsCustomDispatchMessageContext& context) {
  TtsDispatcherMappedObject* mapping = UsableMapping(context);
  if (mapping == nullptr) return false;
  TtsWinDispatcherMessageHeader& postHeader = *mapping->MessageHeaderPtr();
  if (!postHeader.IsSameProcessDispatch &&
      platform::CarriedBlockOutlivesSender(mapping->MappingHandle())) {
    // The post itself keeps the block for the receiver: no clone to keep, and
    // none for the receiver to report.
    postHeader.PostMappingHandle = 0;
    postHeader.PostMappingDestroyWnd = 0;
    return platform::PostWindowMessage(
        FDestinationWnd, DispatchMessageID(), mapping->MappingNameID(),
        static_cast<std::intptr_t>(mapping->MemorySize()), mapping->MappingHandle());
  }
  const platform::MappingHandle clone = mapping->CloneMappingHandle();
  bool posted = false;
  try {
    MappingCloneManager().Add(clone);
    TtsWinDispatcherMessageHeader& header = *mapping->MessageHeaderPtr();
    header.PostMappingHandle = clone;
    header.PostMappingDestroyWnd = MappingCloneManager().DestroyWnd();
    posted = platform::PostWindowMessage(
        FDestinationWnd, DispatchMessageID(), mapping->MappingNameID(),
        static_cast<std::intptr_t>(mapping->MemorySize()), mapping->MappingHandle());
  } catch (...) {
    platform::RecordCurrentError(u"posting a message block");
    posted = false;
  }
  if (!posted) {
    if (MappingCloneManager().Contains(clone)) {
      MappingCloneManager().Remove(clone);
    } else {
      platform::CloseMapping(clone);
    }
  }
  return posted;
}

// --- Listeners ---------------------------------------------------------------

bool TtsWinCustomListener::ReceiveMessage(std::uint32_t identifier, std::uint32_t size,
                                          std::unique_ptr<TtsCustomMessage>& message,
                                          std::unique_ptr<TtsDispatcherMappedObject>& mapping) {
  if (size < TtsDispatcherMappedObject::kHeaderSize) return false;
  auto opened = std::make_unique<TtsDispatcherMappedObject>(size, identifier);
  // A block that is missing, or smaller than the size claimed, is rejected:
  // nothing is read beyond the real block.
  if (!opened->IsUsable()) return false;
  TtsWinDispatcherMessageHeader& header = *opened->MessageHeaderPtr();
  if (header.Signature != kDispatcherSignature || header.Version != 1 ||
      header.TransportSystemID != TransportSystemID()) {
    return false;
  }
  header.SendMessageDispatched = 1;
  if (header.PostMappingHandle != 0 && platform::IsWindowHandle(header.PostMappingDestroyWnd)) {
    platform::PostWindowMessage(header.PostMappingDestroyWnd, DestroyMappingCloneMessageID(),
                                header.PostMappingHandle, 0);
  }
  // The message's bytes do not stay in shared memory, whatever happens.
  struct StreamWiper {
    TtsDispatcherMappedObject& block;
    ~StreamWiper() { std::memset(block.MemoryStreamPtr(), 0, block.MemoryStreamSize()); }
  } wiper{*opened};
  ThCustomMappedStream stream(opened->MemoryStreamPtr(), opened->MemoryStreamSize());
  ThStream reader(stream);
  const WideString className = reader.ReadWideStringInUTF8();
  const TtsCustomMessageClass* messageClass = nullptr;
  if (!GetMessageClassByName(className.View(), messageClass)) {
    throw Exception(
        FormatMessage("Unknown message class \"%s\" when receiving.", className.View()));
  }
  std::unique_ptr<TtsCustomMessage> created = messageClass->Create();
  created->LoadFromStream(stream);
  message = std::move(created);
  mapping = std::move(opened);
  return true;
}

bool TtsWinCustomListener::HandleDispatchMessage(std::uint32_t identifier, std::uint32_t size) {
  bool result = false;
  try {
    std::unique_ptr<TtsCustomMessage> message;
    std::unique_ptr<TtsDispatcherMappedObject> mapping;
    if (ReceiveMessage(identifier, size, message, mapping)) {
      result = true;
      ProcessReceivedMessage(std::make_unique<TtsWinMessageQueueItem>(
          std::move(message), TickCount(), std::move(mapping)));
    }
  } catch (...) {
    // The sender sees what the header says.
    platform::RecordCurrentError(u"receiving a message block");
  }
  return result;
}

void TtsWinCustomListener::MessageQueued(TtsCustomMessageQueueItem& item) {
  auto* winItem = dynamic_cast<TtsWinMessageQueueItem*>(&item);
  if (winItem == nullptr || item.Message() == nullptr || winItem->DispatcherMapping() == nullptr)
    return;
  if (item.Message()->DispatchMethod() == TtsDispatchMethod::tdmSend) {
    winItem->DispatcherMapping()->MessageHeaderPtr()->WaitForResultPreparedEvent = 1;
  }
}

void TtsWinCustomListener::ReturnMessageResult(TtsCustomMessageQueueItem& item) {
  auto* winItem = dynamic_cast<TtsWinMessageQueueItem*>(&item);
  if (winItem == nullptr || item.Message() == nullptr || winItem->DispatcherMapping() == nullptr)
    return;
  if (item.Message()->DispatchMethod() != TtsDispatchMethod::tdmSend) return;
  TtsDispatcherMappedObject& dispatcherMapping = *winItem->DispatcherMapping();
  TtsWinDispatcherMessageHeader& header = *dispatcherMapping.MessageHeaderPtr();
  struct Signaller {
    std::uint32_t id;
    ~Signaller() { SignalResultEvent(id); }
  } signaller{dispatcherMapping.MappingNameID()};
  ThSecuredMemoryStream stream;
  item.Message()->SaveToStream(stream);
  if (stream.Size() == 0 || stream.Size() > 0x7FFFFFFF - 64) return;
  const auto streamSize = static_cast<std::uint32_t>(stream.Size());
  // Answered while the send still waits (not queued for later): the result
  // can go back with the reply instead of through a block opened by name.
  const bool withReply = !header.IsSameProcessDispatch &&
                         platform::ReplyCanCarryBlock(dispatcherMapping.MappingHandle());
  TtsResultMappedObject result(streamSize + TtsResultMappedObject::kHeaderSize,
                               header.ResultMappingNameID, false, withReply);
  if (!result.IsUsable()) return;
  const bool heldForSender = withReply && platform::CarryBlockWithReply(result.MappingHandle());
  result.Clear();
  result.MessageHeaderPtr()->Signature = kResultSignature;
  result.MessageHeaderPtr()->Version = 1;
  std::memcpy(result.MemoryStreamPtr(), stream.Memory(), streamSize);
  if (heldForSender) {
    // The reply keeps the block for the sender: no clone, and no message
    // from the sender to close one.
    header.ResultMappingSize = result.MemorySize();
    header.ResultMappingHandle = 0;
    header.ResultMappingDestroyWnd = 0;
    return;
  }
  const platform::MappingHandle clone = result.CloneMappingHandle();
  header.ResultMappingSize = result.MemorySize();
  header.ResultMappingHandle = clone;
  if (!header.IsSameProcessDispatch) {
    MappingCloneManager().Add(clone);
    header.ResultMappingDestroyWnd = MappingCloneManager().DestroyWnd();
  }
}

TtsWinWindowListener::TtsWinWindowListener(TtsWinWindow* winWindow) {
  if (winWindow == nullptr) {
    FOwnWindow = std::make_unique<TtsWinWindow>();
    winWindow = FOwnWindow.get();
  }
  FWinWindow = winWindow;
  FWinWindow->SubscribeToOnMessageEvent(
      TtsWinWindowMessageEvent::Of<&TtsWinWindowListener::WindowMessageEvent>(this));
}

TtsWinWindowListener::~TtsWinWindowListener() {
  FWinWindow->UnsubscribeFromOnMessageEvent(
      TtsWinWindowMessageEvent::Of<&TtsWinWindowListener::WindowMessageEvent>(this));
  // The queue's results go back while this object can still write them.
  FreeQueue();
}

void TtsWinWindowListener::WindowMessageEvent(TMessage& message, bool& handled) {
  handled = HandleWindowMessage(message);
}

bool TtsWinWindowListener::HandleWindowMessage(TMessage& message) noexcept {
  try {
    if (message.Msg != DispatchMessageID()) return false;
    return HandleDispatchMessage(static_cast<std::uint32_t>(message.WParam),
                                 static_cast<std::uint32_t>(message.LParam));
  } catch (...) {
    platform::RecordCurrentError(u"the listener's window message");
    return false;
  }
}

TtsGlobalProcessWindowListener::TtsGlobalProcessWindowListener()
    : TtsWinWindowListener(&GlobalWinWindow()) {
  FMapping = std::make_unique<TtsGlobalProcessWindowMappedObject>();
  if (TtsGlobalProcessWindowInfo* info = FMapping->Info()) info->ListenerWnd = Window().Window();
  Window().SubscribeToOnMessageEvent(
      TtsWinWindowMessageEvent::Of<&TtsMappingCloneManager::WindowMessageEvent>(
          &MappingCloneManager()));
}

TtsGlobalProcessWindowListener::~TtsGlobalProcessWindowListener() {
  Window().UnsubscribeFromOnMessageEvent(
      TtsWinWindowMessageEvent::Of<&TtsMappingCloneManager::WindowMessageEvent>(
          &MappingCloneManager()));
  FMapping->Clear();
  FMapping.reset();
}

TtsGlobalProcessWindowListener& GlobalProcessWindowListener() {
  TObjectLock lock(GlobalLockableObject());
  if (!gProcessListener) gProcessListener = std::make_unique<TtsGlobalProcessWindowListener>();
  return *gProcessListener;
}

void FreeGlobalProcessWindowListener() noexcept {
  std::unique_ptr<TtsGlobalProcessWindowListener> listener;
  {
    TObjectLock lock(GlobalLockableObject());
    listener = std::move(gProcessListener);
  }
  listener.reset();
}

platform::WindowHandle ProcessListenerWindow(platform::ProcessId pid) {
  const TtsGlobalProcessWindowMappedObject block(pid);
  const TtsGlobalProcessWindowInfo* info = block.Info();
  return info == nullptr ? 0 : info->ListenerWnd;
}

}  // namespace nx
