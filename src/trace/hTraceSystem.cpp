/*
 * Builds trace records, stamps them and delivers them to listeners. A source first asks
 * HasListeners, then builds a TTraceObject, masks the user's profile folder in its message and
 * wide-string arguments, and passes it to Dispatch. Dispatch adds a local timestamp and the
 * thread's activity path, hands the record at once to the priority listeners, and queues it for
 * the listener thread only while other listeners are registered. The listener thread starts on the
 * first queued record and drains the queue on each wake-up, counting finished drains so that Flush
 * can wait for them. Configuration changes reach sources and listeners through a handler the
 * system installs, and the process-wide system is shut down at exit but never freed.
 */
#include "trace/hTraceSystem.h"

#include <map>
#include <string>

#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/ProcessInfo.h"
#include "base/DateTime.h"
#include "base/TextCase.h"
#include "support/uProjectFilesLocation.h"
#include "trace/hCRC32.h"

namespace nx {

namespace {

// BeginActivity and EndActivity trace these as the message, so a listener sees where each activity
// opens and closes.
constexpr std::u16string_view kBeginActivityMarker = u">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>";
constexpr std::u16string_view kEndActivityMarker = u"<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<";

// The activity paths of the threads inside an activity. Not a thread_local
// string: destructors of thread-local objects are not run reliably at the
// end of threads on every toolchain. A path that becomes empty is dropped,
// so a thread that leaves its activities leaves nothing behind.
class TActivityPaths {
 public:
  // Returns a copy, so the caller never holds a reference into the map once the lock is released;
  // a thread with no entry gets an empty path.
  WideString Get() {
    std::lock_guard<std::mutex> lock(FLock);
    const auto found = FPaths.find(std::this_thread::get_id());
    return found == FPaths.end() ? WideString() : found->second;
  }
  void Set(WideString path) {
    std::lock_guard<std::mutex> lock(FLock);
    if (path.empty()) {
      FPaths.erase(std::this_thread::get_id());
    } else {
      FPaths[std::this_thread::get_id()] = std::move(path);
    }
  }

 private:
  std::mutex FLock;
  std::map<std::thread::id, WideString> FPaths;
};

// One heap instance shared by every thread. The initialisation of a function-local static runs
// once even under concurrent first calls.
TActivityPaths& ActivityPaths() {
  // Never destroyed: a thread may still trace while the process exits.
  static TActivityPaths* const paths = new TActivityPaths();
  return *paths;
}

// Widens the decimal digits one by one, which is exact because std::to_string yields only ASCII
// digits and a minus sign for unsigned values never appears.
WideString DecimalText(std::uint64_t value) {
  const std::string text = std::to_string(value);
  return WideString(text.begin(), text.end());
}

// Creates an unset property of that type; the record's fixed fields are made this way and filled
// later through the typed setters.
template <typename Property>
std::unique_ptr<TnxCustomProperty> MakeProperty(std::u16string_view name) {
  return std::make_unique<Property>(WideString(name));
}

// The property that records one argument, or null for kinds not recorded.
struct ArgumentProperty {
  // The argument's position in decimal: "0", "1" and so on.
  WideString Name;

  template <typename Property, typename Value>
  std::unique_ptr<TnxCustomProperty> Make(const Value& value) const {
    auto property = std::make_unique<Property>(Name);
    property->SetValue(value);
    return property;
  }

  std::unique_ptr<TnxCustomProperty> operator()(std::int32_t v) const {
    return Make<TnxIntegerProperty>(v);
  }
  std::unique_ptr<TnxCustomProperty> operator()(bool v) const {
    return Make<TnxBooleanProperty>(v);
  }
  std::unique_ptr<TnxCustomProperty> operator()(char v) const {
    return Make<TnxAnsiCharProperty>(v);
  }
  std::unique_ptr<TnxCustomProperty> operator()(TExtended v) const {
    return Make<TnxExtendedProperty>(v);
  }
  std::unique_ptr<TnxCustomProperty> operator()(const TShortAnsiText& v) const {
    return Make<TnxAnsiStringProperty>(v.Text);
  }
  // Only the first character of a narrow C string is recorded, and '\0' when the pointer is null.
  std::unique_ptr<TnxCustomProperty> operator()(const char* v) const {
    return Make<TnxAnsiCharProperty>(v != nullptr ? *v : '\0');
  }
  // A null stream yields no property, but its position is still used up: for the arguments {5,
  // null stream, true} the properties are named "0" and "2". The stream is rewound first, so the
  // copy starts at its first byte whatever its position was.
  std::unique_ptr<TnxCustomProperty> operator()(const TObjectArgument& v) const {
    if (v.Stream == nullptr) return nullptr;
    auto property = std::make_unique<TnxStreamProperty>(Name);
    v.Stream->Seek(0, TSeekOrigin::soBeginning);
    property->Value().LoadFromStream(*v.Stream);
    return property;
  }
  std::unique_ptr<TnxCustomProperty> operator()(char16_t v) const {
    return Make<TnxCharProperty>(v);
  }
  std::unique_ptr<TnxCustomProperty> operator()(const char16_t* v) const {
    return Make<TnxCharProperty>(v != nullptr ? *v : u'\0');
  }
  std::unique_ptr<TnxCustomProperty> operator()(const AnsiString& v) const {
    return Make<TnxAnsiStringProperty>(std::string_view(v));
  }
  std::unique_ptr<TnxCustomProperty> operator()(const TCurrency& v) const {
    return Make<TnxCurrencyProperty>(v);
  }
  // Wide strings are masked like the message, so a path passed as an argument does not reveal the
  // user's folder either.
  std::unique_ptr<TnxCustomProperty> operator()(const WideString& v) const {
    return Make<TnxStringProperty>(AnonymizeUserPath(v.View()).View());
  }
  std::unique_ptr<TnxCustomProperty> operator()(std::int64_t v) const {
    return Make<TnxInt64Property>(v);
  }
  // Pointers, class references, variants and interfaces produce nothing, and the argument is
  // skipped.
  std::unique_ptr<TnxCustomProperty> operator()(const TUntracedArgument&) const { return nullptr; }
};

}  // namespace

// ---------------------------------------------------------------------------
// User-path masking

WideString AnonymizeUserPath(std::u16string_view text, std::u16string_view profileFolder) {
  // A folder that is only a separator (a root profile) names no user.
  if (profileFolder.size() < 2 || text.size() < profileFolder.size()) return WideString(text);
  // The folder's last character is taken as its separator. For "/home/user/" the separator is '/',
  // the parent becomes "/home/" and the replacement "/home/%UserName%/", so "/home/user/log.txt"
  // turns into "/home/%UserName%/log.txt".
  const char16_t separator = profileFolder.back();
  std::u16string_view parent = profileFolder.substr(0, profileFolder.size() - 1);
  const std::size_t lastSeparator = parent.find_last_of(separator);
  // With no earlier separator the parent is empty: the folder "user/" is replaced by
  // "%UserName%/".
  parent = lastSeparator == std::u16string_view::npos ? std::u16string_view{}
                                                      : parent.substr(0, lastSeparator + 1);
  WideString replacement(parent);
  replacement.append(u"%UserName%");
  replacement.push_back(separator);

  WideString result;
  std::size_t at = 0;
  // Matches ignoring case at every position. A matched span is skipped whole, so the replacement
  // text is never scanned again; otherwise one character is copied.
  while (at < text.size()) {
    if (text.size() - at >= profileFolder.size() &&
        SameText(text.substr(at, profileFolder.size()), profileFolder)) {
      result.append(replacement);
      at += profileFolder.size();
    } else {
      result.push_back(text[at++]);
    }
  }
  return result;
}

WideString AnonymizeUserPath(std::u16string_view text) {
  return AnonymizeUserPath(text, GetUserProfileFolder().View());
}

// ---------------------------------------------------------------------------
// TTraceObject

TTraceObject::TTraceObject() : TnxProperties(WideString(u"TraceObject")) {
  // The seven properties are added once, in this order; every accessor below finds its property by
  // these exact names.
  Add(MakeProperty<TnxDateTimeProperty>(u"TimeStamp"));
  Add(MakeProperty<TnxStringProperty>(u"SourceName"));
  Add(MakeProperty<TnxIntegerProperty>(u"EventType"));
  Add(MakeProperty<TnxIntegerProperty>(u"EventID"));
  Add(MakeProperty<TnxStringProperty>(u"ActivityID"));
  Add(MakeProperty<TnxStringProperty>(u"Message"));
  Add(MakeProperty<TnxProperties>(u"Args"));
}

template <typename Property>
Property& TTraceObject::Get(std::u16string_view name) const {
  // A missing name or a property of another type throws EInvalidCast, so a name changed in the
  // constructor must be changed in its accessors too.
  auto* property = dynamic_cast<Property*>(GetItems(name));
  if (property == nullptr) throw EInvalidCast();
  return *property;
}

TDateTime TTraceObject::TimeStamp() const { return Get<TnxDateTimeProperty>(u"TimeStamp").Value(); }
void TTraceObject::SetTimeStamp(TDateTime value) {
  Get<TnxDateTimeProperty>(u"TimeStamp").SetValue(value);
}
WideString TTraceObject::SourceName() const {
  return Get<TnxStringProperty>(u"SourceName").Value();
}
void TTraceObject::SetSourceName(std::u16string_view value) {
  Get<TnxStringProperty>(u"SourceName").SetValue(value);
}
TtsEventType TTraceObject::EventType() const {
  return static_cast<TtsEventType>(Get<TnxIntegerProperty>(u"EventType").Value());
}
void TTraceObject::SetEventType(TtsEventType value) {
  Get<TnxIntegerProperty>(u"EventType").SetValue(static_cast<std::int32_t>(value));
}
std::int32_t TTraceObject::EventID() const { return Get<TnxIntegerProperty>(u"EventID").Value(); }
void TTraceObject::SetEventID(std::int32_t value) {
  Get<TnxIntegerProperty>(u"EventID").SetValue(value);
}
WideString TTraceObject::ActivityID() const {
  const WideString& stored = Get<TnxStringProperty>(u"ActivityID").Value();
  if (!stored.empty()) return stored;
  // An empty stored path falls back to the thread identifier in decimal.
  return DecimalText(platform::CurrentThreadId());
}
void TTraceObject::SetActivityID(std::u16string_view value) {
  Get<TnxStringProperty>(u"ActivityID").SetValue(value);
}
WideString TTraceObject::Message() const { return Get<TnxStringProperty>(u"Message").Value(); }
void TTraceObject::SetMessage(std::u16string_view value) {
  Get<TnxStringProperty>(u"Message").SetValue(value);
}
TnxProperties& TTraceObject::Arguments() const { return Get<TnxProperties>(u"Args"); }

void TTraceObject::SetArguments(const TTraceArguments& args) {
  TnxProperties& arguments = Arguments();
  for (std::size_t index = 0; index < args.size(); ++index) {
    // std::visit calls the ArgumentProperty overload for the alternative the variant holds; a null
    // result means the argument is not recorded.
    auto property = std::visit(ArgumentProperty{DecimalText(index)}, args[index]);
    if (property) arguments.Add(std::move(property));
  }
}

// ---------------------------------------------------------------------------
// Sources

void TtsTraceSource::Trace(TtsEventType eventType, std::int32_t eventID,
                           std::u16string_view message, const TTraceArguments& args) {
  // A record nobody would see is not made: five per message sent cost more
  // than the rest of the sender's own work on it.
  if (FTraceSystem == nullptr || !Enabled() || !FTraceSystem->HasListeners()) return;
  // The message is masked once, before the record is built, so every listener receives the same
  // masked text.
  const WideString masked = AnonymizeUserPath(message);
  auto traceObject = std::make_unique<TTraceObject>();
  traceObject->SetSourceName(FName.View());
  traceObject->SetEventType(eventType);
  traceObject->SetEventID(eventID);
  traceObject->SetMessage(masked.View());
  traceObject->SetArguments(args);
  // Ownership of the record passes to the trace system here.
  FTraceSystem->Dispatch(std::move(traceObject));
}

void TtsTraceSource::Trace(TtsEventType eventType, std::int32_t eventID,
                           std::u16string_view message) {
  Trace(eventType, eventID, message, TTraceArguments{});
}

void TtsTraceSource::Trace(TtsEventType eventType, std::int32_t eventID,
                           const TTraceArguments& args) {
  Trace(eventType, eventID, std::u16string_view{}, args);
}

WideString TtsTraceSource::BeginActivity(std::u16string_view activityID) {
  WideString identifier(activityID);
  // Without a given identifier, the CRC32 of a fresh GUID's text is used, written in decimal.
  if (identifier.empty()) identifier = DecimalText(StringCRC32(platform::NewGuidText()));
  WideString path = ActivityPaths().Get();
  // Nested activities are joined by '/': path "a" and identifier "b" give "a/b".
  if (!path.empty()) path.push_back(u'/');
  path.append(identifier);
  ActivityPaths().Set(std::move(path));
  // The begin marker is traced after the path is extended, so it carries the new path; the end
  // marker below is traced before the path shrinks.
  Trace(TtsEventType::etInfo, 0, kBeginActivityMarker);
  return identifier;
}

void TtsTraceSource::EndActivity() {
  Trace(TtsEventType::etInfo, 0, kEndActivityMarker);
  WideString path = ActivityPaths().Get();
  const std::size_t slash = path.rfind(u'/');
  // "a/b" loses its last segment and becomes "a"; "a" has no slash and becomes empty, which drops
  // this thread's entry from the map.
  path.resize(slash == WideString::npos ? 0 : slash);
  ActivityPaths().Set(std::move(path));
}

void TtsTraceSource::Flush() {
  if (FTraceSystem != nullptr) FTraceSystem->Flush();
}

WideString CurrentActivityPath() { return ActivityPaths().Get(); }

// Linear scan with ASCII case ignored, returning the first match; callers hold the list's lock.
TtsTraceSource* TtsTraceSourceList::GetTraceSources(std::u16string_view name) const noexcept {
  for (const auto& source : FItems) {
    if (SameTextAscii(source->Name().View(), name)) return source.get();
  }
  return nullptr;
}

// No duplicate check here: TraceSource searches and adds under the same lock.
TtsTraceSource* TtsTraceSourceList::Add(std::unique_ptr<TtsTraceSource> source) {
  FItems.push_back(std::move(source));
  return FItems.back().get();
}

// ---------------------------------------------------------------------------
// Listeners

TtsCustomTraceListener::~TtsCustomTraceListener() { RemoveFromTraceSystem(); }

void TtsCustomTraceListener::RemoveFromTraceSystem() {
  // FRegisteredWith is null after RemoveListener or Shutdown, so destroying a listener then makes
  // no call into the system.
  if (TTraceSystem* traceSystem = FRegisteredWith.load()) traceSystem->RemoveListener(this);
}

// The lock keeps DoTrace and DoFlush of one listener from overlapping between tracing threads and
// the listener thread. A null filter accepts every record. On an exception the lock is released
// before it is rethrown.
void TtsCustomTraceListener::Trace(TTraceObject& traceObject) {
  Lock();
  try {
    TtsCustomTraceFilter* filter = TraceFilter();
    if (Enabled() && (filter == nullptr || filter->Accept(traceObject))) DoTrace(traceObject);
  } catch (...) {
    UnLock();
    throw;
  }
  UnLock();
}

void TtsCustomTraceListener::Flush() {
  Lock();
  try {
    if (Enabled()) DoFlush();
  } catch (...) {
    UnLock();
    throw;
  }
  UnLock();
}

// Rejects the same pointer twice with -1; names are kept unique by AddListener.
int TtsTraceListenerList::RegisterListener(TtsCustomTraceListener* listener) {
  for (auto* item : FItems) {
    if (item == listener) return -1;
  }
  FItems.push_back(listener);
  // Published with release after the change, to pair with the acquire in Registered, which
  // HasListeners reads without the lock.
  FRegistered.store(Count(), std::memory_order_release);
  return Count() - 1;
}

bool TtsTraceListenerList::UnRegisterListener(TtsCustomTraceListener* listener) {
  for (auto it = FItems.begin(); it != FItems.end(); ++it) {
    if (*it == listener) {
      FItems.erase(it);
      FRegistered.store(Count(), std::memory_order_release);
      return true;
    }
  }
  return false;
}

TtsCustomTraceListener* TtsTraceListenerList::GetListener(std::u16string_view name) const noexcept {
  for (auto* item : FItems) {
    if (SameTextAscii(item->Name().View(), name)) return item;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Queue and listener thread

int TtsTraceQueue::Add(std::unique_ptr<TTraceObject> traceObject) {
  // The new record goes to the back, so its index is the last one.
  TObjectLock lock(*this);
  FItems.push_back(std::move(traceObject));
  return Count() - 1;
}

// Takes from the front, so records are delivered in the order they were queued.
std::unique_ptr<TTraceObject> TtsTraceQueue::GetTraceQueueItem() {
  TObjectLock lock(*this);
  if (FItems.empty()) return nullptr;
  std::unique_ptr<TTraceObject> oldest = std::move(FItems.front());
  FItems.pop_front();
  return oldest;
}

// FThread is the last member declared, so the lock, condition variable and flags are initialised
// before Execute starts running.
TtsListenerThread::TtsListenerThread(TTraceSystem* traceSystem)
    : FTraceSystem(traceSystem), FThread([this] { Execute(); }) {}

TtsListenerThread::~TtsListenerThread() {
  Terminate();
  if (FThread.joinable()) FThread.join();
}

void TtsListenerThread::Terminate() {
  // Set before the event, so when Execute wakes on it the loop condition already sees termination,
  // and a Drain in progress stops at its next check.
  FTerminated.store(true);
  {
    std::lock_guard<std::mutex> lock(FEventLock);
    FTerminateEvent = true;
  }
  FEventChanged.notify_all();
}

// Adds no request number: several calls before the thread wakes merge into one drain.
void TtsListenerThread::TraceExecute() {
  {
    std::lock_guard<std::mutex> lock(FEventLock);
    FTraceEvent = true;
  }
  FEventChanged.notify_all();
}

void TtsListenerThread::WaitCompletion() {
  std::unique_lock<std::mutex> lock(FEventLock);
  // Example: the thread took the event with requestsBefore 2 and is draining when this waiter gets
  // request 3. That drain sets FCompleted to 2, so the waiter keeps waiting; the trace event it
  // set is taken next with requestsBefore 3, and the drain that follows releases it.
  const std::uint64_t request = ++FRequested;
  FTraceEvent = true;
  FEventChanged.notify_all();
  // A drain cut short by termination still counts; so does the end of the
  // thread, so that a waiter is never left behind.
  FEventChanged.wait(lock, [&] { return FCompleted >= request || FFinished; });
}

void TtsListenerThread::Execute() noexcept {
  while (!Terminated()) {
    bool trace = false;
    std::uint64_t requestsBefore = 0;
    {
      std::unique_lock<std::mutex> lock(FEventLock);
      // One condition variable carries trace events, terminate events and completion signals,
      // which is why every change notifies all waiters.
      FEventChanged.wait(lock, [this] { return FTraceEvent || FTerminateEvent; });
      // The trace event is the first of the pair and wins a tie.
      if (FTraceEvent) {
        FTraceEvent = false;
        trace = true;
        // Only requests made before this point count as served by the coming drain.
        requestsBefore = FRequested;
      } else {
        FTerminateEvent = false;
      }
    }
    // A terminate event loops back to the condition, which then ends the loop.
    if (!trace) continue;
    Drain();
    {
      std::lock_guard<std::mutex> lock(FEventLock);
      // requestsBefore never decreases from one drain to the next, so max keeps FCompleted
      // monotonic either way.
      FCompleted = std::max(FCompleted, requestsBefore);
    }
    FEventChanged.notify_all();
  }
  // Set after the last drain, so any waiter whose request will never be served is released.
  std::lock_guard<std::mutex> lock(FEventLock);
  FFinished = true;
  FEventChanged.notify_all();
}

// Reaches the system's queue and its other listeners through friendship; the listener thread is
// the only caller.
void TtsListenerThread::Drain() noexcept {
  if (FTraceSystem != nullptr) {
    TtsTraceListenerList& listeners = FTraceSystem->FOtherListeners;
    try {
      while (!Terminated()) {
        // The record is taken before the listener list is locked, so Dispatch can keep queueing
        // while listeners run.
        std::unique_ptr<TTraceObject> traceObject = FTraceSystem->FTraceQueue.GetTraceQueueItem();
        if (!traceObject) break;
        TObjectLock lock(listeners);
        // A record taken while no other listener is registered is dropped, and whatever remains
        // queued waits for the next wake-up.
        if (listeners.Count() == 0) break;
        for (int i = 0; i < listeners.Count(); ++i) {
          if (Terminated()) break;
          listeners.ListenerByIndex(i)->Trace(*traceObject);
        }
      }
    } catch (...) {
      // A failing listener ends this drain only; later records are served.
    }
  }
}

// ---------------------------------------------------------------------------
// Configuration

void TtsConfigurationItem::SetEnabled(bool value) {
  // exchange returns the old state, so setting the same value reports nothing.
  if (FEnabled.exchange(value) == value) return;
  if (FConfiguration != nullptr) FConfiguration->ItemChanged(*this);
}

TtsConfigurationItem& TtsCustomConfiguration::GetItem(TtscItemType itemType,
                                                      std::u16string_view name) {
  // The lock spans both the search and the append, so two callers asking for the same name cannot
  // each append an item.
  TObjectLock lock(FList);
  for (const auto& item : FList.Items()) {
    if (item->ItemType() == itemType && SameTextAscii(item->Name().View(), name)) return *item;
  }
  // A new item is enabled, so a name the configuration does not know counts as enabled.
  FList.Items().push_back(std::make_unique<TtsConfigurationItem>(this, itemType, name));
  return *FList.Items().back();
}

void TtsCustomConfiguration::Initialize() {
  // The handler is copied once, so one SetOnItemChanged made meanwhile cannot switch handlers
  // halfway through the items.
  const TItemChangedEvent handler = OnItemChanged();
  if (!handler) return;
  // The handler runs outside the list's lock: it takes the trace system's.
  std::vector<TtsConfigurationItem*> items;
  {
    TObjectLock lock(FList);
    for (const auto& item : FList.Items()) items.push_back(item.get());
  }
  for (auto* item : items) handler(*item);
}

TtsCustomConfiguration::TItemChangedEvent TtsCustomConfiguration::OnItemChanged() const {
  // Returns a copy, so the handler runs without FHandlerLock held.
  std::lock_guard<std::mutex> lock(FHandlerLock);
  return FOnItemChanged;
}

void TtsCustomConfiguration::SetOnItemChanged(TItemChangedEvent handler) {
  std::lock_guard<std::mutex> lock(FHandlerLock);
  FOnItemChanged = std::move(handler);
}

WideString TtsCustomConfiguration::LogsPath() const {
  std::lock_guard<std::mutex> lock(FHandlerLock);
  return FLogsPath;
}

void TtsCustomConfiguration::SetLogsPath(std::u16string_view path) {
  WideString value(path);
  // With separator '/', "logs" becomes "logs/", "logs/" stays as it is, and an empty path becomes
  // "/".
  if (value.empty() || value.back() != platform::PathSeparator())
    value.push_back(platform::PathSeparator());
  std::lock_guard<std::mutex> lock(FHandlerLock);
  FLogsPath = std::move(value);
}

void TtsCustomConfiguration::ItemChanged(TtsConfigurationItem& item) {
  // Does nothing while no handler is set, as after the system's Shutdown or
  // SetConfiguration(nullptr).
  if (const TItemChangedEvent handler = OnItemChanged()) handler(item);
}

// ---------------------------------------------------------------------------
// TTraceSystem

TTraceSystem::TTraceSystem() = default;

TTraceSystem::~TTraceSystem() { Shutdown(); }

void TTraceSystem::Shutdown() noexcept {
  // Only the first call receives the configuration, which keeps Shutdown idempotent; clearing the
  // handler stops configuration changes from calling into the system.
  if (TtsCustomConfiguration* configuration = FConfiguration.exchange(nullptr)) {
    configuration->SetOnItemChanged(nullptr);
  }
  {
    std::lock_guard<std::mutex> lock(FThreadLock);
    // Once this is set, Dispatch neither starts nor wakes a thread and Flush no longer waits on
    // one.
    FStopping = true;
  }
  // Joined outside the lock; nothing reads the pointer once FStopping is set.
  FListenerThread.reset();
  // Listeners outlive the system: they must not call back into it.
  for (TtsTraceListenerList* list : {&FPriorityListeners, &FOtherListeners}) {
    TObjectLock lock(*list);
    // Cleared so that a listener destroyed later does not call RemoveListener on this system.
    for (auto* listener : list->Items()) listener->FRegisteredWith.store(nullptr);
  }
}

TtsTraceSource& TTraceSystem::TraceSource(std::u16string_view sourceName) {
  TtsTraceSource* source = nullptr;
  {
    TObjectLock lock(FTraceSources);
    source = FTraceSources.GetTraceSources(sourceName);
    if (source == nullptr)
      source = FTraceSources.Add(std::make_unique<TtsTraceSource>(this, sourceName));
  }
  // Outside the list's lock: the configuration's lock is never taken inside
  // it. Read and store as one step, so that a change reported meanwhile is
  // not overwritten with the state read before it.
  std::lock_guard<std::mutex> state(FSourceStateLock);
  TtsCustomConfiguration* configuration = Configuration();
  // Enabled when there is no configuration; otherwise from the item, which GetItem creates enabled
  // when the name is new.
  source->FEnabled.store(configuration == nullptr ||
                         configuration->GetItem(TtscItemType::itTraceSource, sourceName).Enabled());
  return *source;
}

int TTraceSystem::AddListener(TtsCustomTraceListener* listener, bool priority) {
  if (listener == nullptr) return -1;
  std::lock_guard<std::mutex> registering(FRegisterLock);
  // The name check, the reading of the item and the registration all happen under FRegisterLock,
  // so two listeners with one name cannot both pass the check.
  if (GetListener(listener->Name().View()) != nullptr) {
    throw EListenerExists(
        FormatMessage("Listener with name %s already exists", listener->Name().View()));
  }
  if (TtsCustomConfiguration* configuration = Configuration()) {
    listener->FEnabled.store(
        configuration->GetItem(TtscItemType::itListener, listener->Name().View()).Enabled());
  }
  TtsTraceListenerList& list = priority ? FPriorityListeners : FOtherListeners;
  TObjectLock lock(list);
  const int index = list.RegisterListener(listener);
  // Only a listener actually added is marked as registered; a pointer already in the list returns
  // -1 unchanged.
  if (index >= 0) listener->FRegisteredWith.store(this);
  return index;
}

// The other listeners are searched first, then the priority ones, each list locked on its own.
void TTraceSystem::RemoveListener(TtsCustomTraceListener* listener) {
  if (listener == nullptr) return;
  bool removed = false;
  {
    TObjectLock lock(FOtherListeners);
    removed = FOtherListeners.UnRegisterListener(listener);
  }
  if (!removed) {
    TObjectLock lock(FPriorityListeners);
    removed = FPriorityListeners.UnRegisterListener(listener);
  }
  if (removed) listener->FRegisteredWith.store(nullptr);
}

// Priority listeners win when both lists hold the name; the two locks are never held together.
TtsCustomTraceListener* TTraceSystem::GetListener(std::u16string_view name) {
  {
    TObjectLock lock(FPriorityListeners);
    if (auto* listener = FPriorityListeners.GetListener(name)) return listener;
  }
  TObjectLock lock(FOtherListeners);
  return FOtherListeners.GetListener(name);
}

void TTraceSystem::SetConfiguration(TtsCustomConfiguration* configuration) {
  TtsCustomConfiguration* previous = FConfiguration.exchange(configuration);
  // Setting the same configuration again reinstalls its handler and reports every item once more.
  if (previous != nullptr && previous != configuration) previous->SetOnItemChanged(nullptr);
  if (configuration == nullptr) return;
  configuration->SetOnItemChanged(
      [this](TtsConfigurationItem& item) { ConfigurationItemChanged(item); });
  // Reporting every item creates each configured source and applies each configured listener's
  // state.
  configuration->Initialize();
}

void TTraceSystem::ConfigurationItemChanged(TtsConfigurationItem& item) {
  if (item.ItemType() == TtscItemType::itTraceSource) {
    // Re-reads the item through TraceSource, which also creates the source when it does not exist
    // yet.
    TraceSource(item.Name().View());
  } else {
    // Serialised with AddListener, which reads the item before it registers
    // the listener: a change in between would otherwise find no listener.
    std::lock_guard<std::mutex> registering(FRegisterLock);
    if (auto* listener = GetListener(item.Name().View())) listener->FEnabled.store(item.Enabled());
  }
}

void TTraceSystem::Dispatch(std::unique_ptr<TTraceObject> traceObject) {
  // Without listeners (the host's usual state) nobody would see the stamps.
  const platform::LocalTimeParts now = platform::LocalTimeNow();
  // Local time to the millisecond, taken when the record is dispatched rather than when it was
  // built.
  traceObject->SetTimeStamp(EncodeDateTime(
      {now.Year, now.Month, now.Day, now.Hour, now.Minute, now.Second, now.Millisecond}));
  traceObject->SetActivityID(CurrentActivityPath().View());
  {
    // Priority listeners run on the tracing thread under their list's lock, so a listener cannot
    // be removed while it is being called.
    TObjectLock lock(FPriorityListeners);
    for (int i = 0; i < FPriorityListeners.Count(); ++i)
      FPriorityListeners.ListenerByIndex(i)->Trace(*traceObject);
  }
  {
    TObjectLock lock(FOtherListeners);
    // With no other listener the record is destroyed here when it goes out of scope.
    if (FOtherListeners.Count() == 0) return;
  }
  // Queued before FThreadLock is taken; once stopping, the record stays queued and goes with the
  // queue.
  FTraceQueue.Add(std::move(traceObject));
  std::lock_guard<std::mutex> lock(FThreadLock);
  if (FStopping) return;  // the record goes with the queue
  // The thread is started only by the first record that needs it.
  if (!FListenerThread) FListenerThread = std::make_unique<TtsListenerThread>(this);
  FListenerThread->TraceExecute();
}

bool TTraceSystem::HasListeners() {
  // Reads both counts without any list lock, so the answer can lag a registration that is in
  // progress.
  return FPriorityListeners.Registered() != 0 || FOtherListeners.Registered() != 0;
}

// Priority listeners are flushed first, then the queue is drained into the other listeners, and
// only then are those flushed, so records queued before Flush reach their files.
void TTraceSystem::Flush() {
  {
    TObjectLock lock(FPriorityListeners);
    for (int i = 0; i < FPriorityListeners.Count(); ++i)
      FPriorityListeners.ListenerByIndex(i)->Flush();
  }
  TtsListenerThread* thread = nullptr;
  {
    std::lock_guard<std::mutex> lock(FThreadLock);
    // No wait once stopping: the thread is being joined or already gone.
    if (!FStopping) thread = FListenerThread.get();
  }
  // The thread lives as long as the system once created. Waiting for a
  // drain from inside one would never end.
  if (thread != nullptr && !thread->IsCurrentThread()) thread->WaitCompletion();
  TObjectLock lock(FOtherListeners);
  // The other listeners are flushed even when no thread exists or no wait took place.
  for (int i = 0; i < FOtherListeners.Count(); ++i) FOtherListeners.ListenerByIndex(i)->Flush();
}

int TTraceSystem::QueuedCount() {
  // The count is read under the queue's lock and may change as soon as it is returned.
  TObjectLock lock(FTraceQueue);
  return FTraceQueue.Count();
}

bool TTraceSystem::HasListenerThread() {
  std::lock_guard<std::mutex> lock(FThreadLock);
  return FListenerThread != nullptr;
}

namespace {

std::atomic<TTraceSystem*> gTraceSystem{nullptr};
// Set once at exit and never cleared, so every later call takes the inert path.
std::atomic<bool> gTraceSystemGone{false};

// Shuts the process's trace system down at exit, after withdrawing it. Its
// memory stays: a thread that took the system before the withdrawal may
// still be using it, and finds a system that delivers nothing more.
TTraceSystem* gRetiredTraceSystem = nullptr;

struct TraceSystemHolder {
  std::unique_ptr<TTraceSystem> system;
  ~TraceSystemHolder() {
    // Withdrawn before the shutdown, so new callers see the system gone; the memory is kept for
    // threads that already hold it.
    gTraceSystemGone.store(true);
    gTraceSystem.store(nullptr);
    if (system) {
      system->Shutdown();
      gRetiredTraceSystem = system.release();
    }
  }
};

}  // namespace

TTraceSystem& GetTraceSystem() {
  // Fast path without the global lock once the system exists.
  if (TTraceSystem* existing = gTraceSystem.load()) return *existing;
  if (gTraceSystemGone.load()) {
    // Late callers (a detached thread, a static destructor) trace into an
    // inert system of their own; it is never destroyed.
    static TTraceSystem* const inert = new TTraceSystem();
    return *inert;
  }
  // Under the global lock, so only one caller creates the system; a caller that missed the fast
  // path finds holder.system already set.
  TObjectLock lock(GlobalLockableObject());
  static TraceSystemHolder holder;
  if (!holder.system) {
    holder.system = std::make_unique<TTraceSystem>();
    gTraceSystem.store(holder.system.get());
  }
  return *holder.system;
}

// Finds or creates the source, and refreshes its enabled state, on each call.
TtsTraceSource& GetTraceSource(std::u16string_view name) {
  return GetTraceSystem().TraceSource(name);
}

}  // namespace nx
