#pragma once
// The process's diagnostic log: named trace sources build trace records,
// which the trace system stamps and hands to its listeners: priority
// listeners at once on the tracing thread, all others from a queue served by
// one listener thread. An optional configuration enables or disables sources
// and listeners by name.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "base/AnsiString.h"
#include "base/Exception.h"
#include "base/Streams.h"
#include "base/WideString.h"
#include "support/hClasses.h"
#include "trace/hProperties.h"

namespace nx {

enum class TtsEventType : std::int32_t { etError = 0, etInfo = 1 };
enum class TtscItemType : std::int32_t { itTraceSource = 0, itListener = 1 };

// The kinds of value a trace call can carry as an argument.
struct TShortAnsiText {  // a short 8-bit string
  std::string_view Text;
};
struct TUntracedArgument {  // a pointer, class reference, variant or interface
  const void* Value = nullptr;
};
struct TObjectArgument {  // an object; only a stream is recorded
  TStream* Stream = nullptr;
};
using TTraceArgument =
    std::variant<std::int32_t, bool, char, TExtended, TShortAnsiText, const char*, TObjectArgument,
                 char16_t, const char16_t*, AnsiString, TCurrency, WideString, std::int64_t,
                 TUntracedArgument>;
using TTraceArguments = std::vector<TTraceArgument>;

// Replaces every occurrence of the profile folder (ignoring case) by its
// parent followed by "%UserName%" and the folder's own trailing separator.
// An empty folder leaves the text as it is.
WideString AnonymizeUserPath(std::u16string_view text, std::u16string_view profileFolder);
// The same with the current user's profile folder.
WideString AnonymizeUserPath(std::u16string_view text);

// One trace record.
class TTraceObject : public TnxProperties {
 public:
  TTraceObject();

  TDateTime TimeStamp() const;
  void SetTimeStamp(TDateTime value);
  WideString SourceName() const;
  void SetSourceName(std::u16string_view value);
  TtsEventType EventType() const;
  void SetEventType(TtsEventType value);
  std::int32_t EventID() const;
  void SetEventID(std::int32_t value);
  // The stored path, or the calling thread's identifier when it is empty.
  WideString ActivityID() const;
  void SetActivityID(std::u16string_view value);
  WideString Message() const;
  void SetMessage(std::u16string_view value);
  TnxProperties& Arguments() const;

  // Adds one "Args" property per argument, named after its position.
  void SetArguments(const TTraceArguments& args);

 private:
  template <typename Property>
  Property& Get(std::u16string_view name) const;
};

// An object with its own recursive lock.
class TtsSafeObject : public TInvisibleLockableObject {
 public:
  void Lock() { TInvisibleLockableObject::Lock(); }
  void UnLock() { TInvisibleLockableObject::Unlock(); }
};

// A list guarded by its own recursive lock; the list operations themselves
// do not lock, callers hold the lock around them (TObjectLock).
template <typename Pointer>
class TtsSafeObjectList : public TLockableObject {
 public:
  void Lock() { LockObject(); }
  void UnLock() { UnlockObject(); }
  int Count() const noexcept { return static_cast<int>(FItems.size()); }
  std::deque<Pointer>& Items() noexcept { return FItems; }

 protected:
  // A deque: the trace queue takes its oldest record from the front.
  std::deque<Pointer> FItems;
};

class TTraceSystem;

class TtsTraceSource {
 public:
  TtsTraceSource(TTraceSystem* traceSystem, std::u16string_view name)
      : FTraceSystem(traceSystem), FName(name) {}
  TtsTraceSource(const TtsTraceSource&) = delete;
  TtsTraceSource& operator=(const TtsTraceSource&) = delete;

  bool Enabled() const noexcept { return FEnabled.load(); }
  const WideString& Name() const noexcept { return FName; }

  void Trace(TtsEventType eventType, std::int32_t eventID, std::u16string_view message,
             const TTraceArguments& args);
  void Trace(TtsEventType eventType, std::int32_t eventID, std::u16string_view message);
  void Trace(TtsEventType eventType, std::int32_t eventID, const TTraceArguments& args);

  // Enters an activity on this thread: the given identifier, or a new one
  // when it is empty. Returns the identifier used.
  WideString BeginActivity(std::u16string_view activityID = {});
  void EndActivity();
  // Pushes pending records through every listener. On the listener thread
  // itself (a listener flushing) it does not wait for a drain.
  void Flush();

 private:
  friend class TTraceSystem;
  TTraceSystem* FTraceSystem;
  std::atomic<bool> FEnabled{false};
  WideString FName;
};

class TtsTraceSourceList : public TtsSafeObjectList<std::unique_ptr<TtsTraceSource>> {
 public:
  TtsTraceSource* GetTraceSources(std::u16string_view name) const noexcept;
  TtsTraceSource* Add(std::unique_ptr<TtsTraceSource> source);
};

class TtsCustomTraceFilter {
 public:
  virtual ~TtsCustomTraceFilter() = default;
  virtual bool Accept(TTraceObject& traceObject) = 0;
};

// A receiver of trace records. A derived listener calls RemoveListener in its
// own destructor when it may still be registered while records flow, so that
// no record reaches it half destroyed.
class TtsCustomTraceListener : public TtsSafeObject {
 public:
  explicit TtsCustomTraceListener(std::u16string_view name) : FName(name) {}
  // Removes the listener from the trace system it is registered with.
  ~TtsCustomTraceListener() override;

  const WideString& Name() const noexcept { return FName; }
  bool Enabled() const noexcept { return FEnabled.load(); }
  TtsCustomTraceFilter* TraceFilter() const noexcept { return FTraceFilter.load(); }
  void SetTraceFilter(TtsCustomTraceFilter* filter) noexcept { FTraceFilter.store(filter); }

  // Under the listener's lock: DoTrace when enabled and the filter accepts.
  void Trace(TTraceObject& traceObject);
  // Under the listener's lock: DoFlush when enabled.
  void Flush();

 protected:
  virtual void DoTrace(TTraceObject& traceObject) = 0;
  virtual void DoFlush() = 0;
  // Leaves the trace system this listener is registered with, if any.
  void RemoveFromTraceSystem();

 private:
  friend class TTraceSystem;
  WideString FName;
  std::atomic<TtsCustomTraceFilter*> FTraceFilter{nullptr};
  std::atomic<bool> FEnabled{true};
  std::atomic<TTraceSystem*> FRegisteredWith{nullptr};
};

// Does not own its listeners.
class TtsTraceListenerList : public TtsSafeObjectList<TtsCustomTraceListener*> {
 public:
  // The new index, or -1 when the listener is already in the list.
  int RegisterListener(TtsCustomTraceListener* listener);
  bool UnRegisterListener(TtsCustomTraceListener* listener);
  TtsCustomTraceListener* ListenerByIndex(int index) const noexcept {
    return FItems[static_cast<std::size_t>(index)];
  }
  TtsCustomTraceListener* GetListener(std::u16string_view name) const noexcept;
  // How many listeners are registered, read without the list's lock: the
  // question every trace asks first, usually to hear that nobody listens.
  int Registered() const noexcept { return FRegistered.load(std::memory_order_acquire); }

 private:
  std::atomic<int> FRegistered{0};
};

// Owns the records waiting for the listener thread.
class TtsTraceQueue : public TtsSafeObjectList<std::unique_ptr<TTraceObject>> {
 public:
  int Add(std::unique_ptr<TTraceObject> traceObject);
  // The oldest record, now the caller's; null when the queue is empty.
  std::unique_ptr<TTraceObject> GetTraceQueueItem();
};

// Serves the other listeners from the queue, one drain per wake-up.
class TtsListenerThread {
 public:
  explicit TtsListenerThread(TTraceSystem* traceSystem);
  // Terminates and joins.
  ~TtsListenerThread();
  TtsListenerThread(const TtsListenerThread&) = delete;
  TtsListenerThread& operator=(const TtsListenerThread&) = delete;

  void Terminate();
  bool Terminated() const noexcept { return FTerminated.load(); }
  // Asks for a drain.
  void TraceExecute();
  // Asks for a drain and waits until a drain that began after the request
  // has finished (or the thread has ended).
  void WaitCompletion();
  bool IsCurrentThread() const noexcept { return std::this_thread::get_id() == FThread.get_id(); }

 private:
  void Execute() noexcept;
  void Drain() noexcept;

  TTraceSystem* FTraceSystem;
  std::atomic<bool> FTerminated{false};
  // The trace and terminate events, under one lock. Completion is counted:
  // each waiter holds the number of its request and waits for a drain that
  // began after it, so that waiters never take each other's signal.
  std::mutex FEventLock;
  std::condition_variable FEventChanged;
  bool FTraceEvent = false;
  bool FTerminateEvent = false;
  std::uint64_t FRequested = 0;
  std::uint64_t FCompleted = 0;
  bool FFinished = false;
  std::thread FThread;
};

class TtsCustomConfiguration;

class TtsConfigurationItem {
 public:
  TtsConfigurationItem(TtsCustomConfiguration* configuration, TtscItemType itemType,
                       std::u16string_view name)
      : FConfiguration(configuration), FItemType(itemType), FName(name) {}

  TtscItemType ItemType() const noexcept { return FItemType; }
  const WideString& Name() const noexcept { return FName; }
  bool Enabled() const noexcept { return FEnabled.load(); }
  // A change is reported to the configuration's OnItemChanged.
  void SetEnabled(bool value);

 private:
  TtsCustomConfiguration* FConfiguration;
  TtscItemType FItemType;
  WideString FName;
  std::atomic<bool> FEnabled{true};
};

// Which sources and listeners are enabled, and where file logs go. Create
// concrete configurations with Create<T>(...), which loads their items.
class TtsCustomConfiguration {
 public:
  using TItemChangedEvent = std::function<void(TtsConfigurationItem&)>;

  TtsCustomConfiguration() = default;
  virtual ~TtsCustomConfiguration() = default;
  TtsCustomConfiguration(const TtsCustomConfiguration&) = delete;
  TtsCustomConfiguration& operator=(const TtsCustomConfiguration&) = delete;

  template <typename Configuration, typename... Args>
  static std::unique_ptr<Configuration> Create(Args&&... args) {
    auto configuration = std::make_unique<Configuration>(std::forward<Args>(args)...);
    static_cast<TtsCustomConfiguration&>(*configuration).LoadItems();
    return configuration;
  }

  // The item of that type and name (ASCII case ignored); a new enabled one
  // is appended when there is none.
  TtsConfigurationItem& GetItem(TtscItemType itemType, std::u16string_view name);
  // Reports every item, in order, to OnItemChanged when it is set.
  void Initialize();

  TItemChangedEvent OnItemChanged() const;
  void SetOnItemChanged(TItemChangedEvent handler);
  WideString LogsPath() const;
  // Stores the path with a trailing separator.
  void SetLogsPath(std::u16string_view path);

 protected:
  virtual void LoadItems() = 0;

 private:
  friend class TtsConfigurationItem;
  void ItemChanged(TtsConfigurationItem& item);

  TtsSafeObjectList<std::unique_ptr<TtsConfigurationItem>> FList;
  mutable std::mutex FHandlerLock;
  TItemChangedEvent FOnItemChanged;
  WideString FLogsPath;
};

class EListenerExists : public Exception {
 public:
  using Exception::Exception;
};

class TTraceSystem {
 public:
  TTraceSystem();
  // Stops the listener thread, then drops the queue and the sources.
  ~TTraceSystem();
  // What destruction does before the memory goes: stops the listener thread
  // for good and lets the listeners go. The system still takes calls after it,
  // delivering nothing more. Idempotent.
  void Shutdown() noexcept;
  TTraceSystem(const TTraceSystem&) = delete;
  TTraceSystem& operator=(const TTraceSystem&) = delete;

  // Finds or creates the source, and refreshes its enabled state.
  TtsTraceSource& TraceSource(std::u16string_view sourceName);
  // The index in its list; -1 for none. A taken name raises EListenerExists.
  int AddListener(TtsCustomTraceListener* listener, bool priority);
  void RemoveListener(TtsCustomTraceListener* listener);
  TtsCustomTraceListener* GetListener(std::u16string_view name);

  TtsCustomConfiguration* Configuration() const noexcept { return FConfiguration.load(); }
  // Not owned. Installs the change handler and reports every item to it.
  void SetConfiguration(TtsCustomConfiguration* configuration);

  // Stamps the record and hands it to the listeners.
  void Dispatch(std::unique_ptr<TTraceObject> traceObject);
  // Whether any listener would see a record now: without one (the host's
  // usual state) a source makes none.
  bool HasListeners();
  void Flush();

  // For tests and diagnostics: records waiting and whether the thread runs.
  int QueuedCount();
  bool HasListenerThread();

 private:
  friend class TtsListenerThread;
  void ConfigurationItemChanged(TtsConfigurationItem& item);

  TtsTraceSourceList FTraceSources;
  TtsTraceListenerList FPriorityListeners;
  TtsTraceListenerList FOtherListeners;
  TtsTraceQueue FTraceQueue;
  std::mutex FThreadLock;
  std::unique_ptr<TtsListenerThread> FListenerThread;
  // Set under FThreadLock when destruction begins: no thread is started or
  // woken any more, and the thread is joined outside the lock, so that a
  // listener tracing or flushing from it meanwhile cannot deadlock the join.
  bool FStopping = false;
  std::mutex FRegisterLock;
  // Serialises reading a source's configuration item and storing its state.
  std::mutex FSourceStateLock;
  std::atomic<TtsCustomConfiguration*> FConfiguration{nullptr};
};

// The source every trace of the host goes to.
inline constexpr std::u16string_view kHostTraceSourceName = u"ZENTREL_LOG";

// The process-wide trace system, created on first use and destroyed at exit.
// A call after that gets an inert system with no listeners.
TTraceSystem& GetTraceSystem();
TtsTraceSource& GetTraceSource(std::u16string_view name);

// The calling thread's activity path.
WideString CurrentActivityPath();

}  // namespace nx
