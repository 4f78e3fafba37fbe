/*
 * Checks how the trace system delivers records. A priority listener gets each record at once on
 * the tracing thread. Any other listener gets records in order on a single background thread, and
 * Flush waits for that thread. RecordingListener copies each record it is given, including the
 * thread that delivered it, under its own mutex so that other threads can read it. TraceFixture
 * gives each test its own TTraceSystem, declared after the listeners so that it is destroyed
 * before them. Other cases cover duplicate names, failing listeners, flushes during delivery,
 * per-thread activities, argument properties, masking of the user profile folder and enabling by
 * configuration.
 */
#include "trace/hTraceSystem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ProcessInfo.h"
#include "support/uProjectFilesLocation.h"

namespace nx {
namespace {

// Widens the decimal text of value one unit per char, so 4096 becomes u"4096"; digits are ASCII,
// so this plain widening gives the exact text.
std::u16string Decimal(std::uint64_t value) {
  const std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

// Copies the view into an owned std::u16string, so gtest can compare and print it and the text
// outlives the record it came from.
std::u16string U(const WideString& text) { return std::u16string(text.View()); }

// Gives the current thread's id in the decimal form that the trace system uses as the default
// activity identifier, so tests can compare the two directly.
std::u16string ThisThreadId() { return Decimal(platform::CurrentThreadId()); }

// What a listener saw of one record, read on the thread that delivered it.
struct Seen {
  std::u16string Source;
  TtsEventType EventType = TtsEventType::etError;
  std::int32_t EventID = 0;
  std::u16string Message;
  std::u16string ActivityID;
  // Taken with ThisThreadId inside DoTrace, so it shows whether a record came on the caller's
  // thread (priority delivery) or on the listener thread (queued delivery).
  std::u16string DeliveringThread;
  std::vector<std::pair<std::u16string, std::u16string>> Args;  // name, class
  std::vector<std::u16string> Values;                           // the arguments' texts
};

// Keeps a copy of every record it is given and counts its flushes. A failing instance stores the
// record first and only then throws, so a test can count what a failing listener received and also
// see the error.
class RecordingListener : public TtsCustomTraceListener {
 public:
  explicit RecordingListener(std::u16string_view name, bool failing = false)
      : TtsCustomTraceListener(name), FFailing(failing) {}
  // Unregisters itself when destroyed, so a listener that leaves scope before the system can no
  // longer be found there; ADestroyedListenerLeavesTheSystem relies on this.
  ~RecordingListener() override { RemoveFromTraceSystem(); }

  // Returns a copy taken under the lock, because DoTrace may be appending on the listener thread
  // at the same moment.
  std::vector<Seen> Records() {
    std::lock_guard<std::mutex> lock(FMutex);
    return FSeen;
  }
  int Flushes() {
    std::lock_guard<std::mutex> lock(FMutex);
    return FFlushes;
  }

 protected:
  // Reads everything it needs off the record before taking the lock, then appends the copy; the
  // throw comes after the append, so the failure tests still see the record.
  void DoTrace(TTraceObject& record) override {
    Seen seen{U(record.SourceName()),
              record.EventType(),
              record.EventID(),
              U(record.Message()),
              U(record.ActivityID()),
              ThisThreadId(),
              {},
              {}};
    TnxProperties& args = record.Arguments();
    // Each argument is a property, read by index: its name, its class name and its text.
    for (int i = 0; i < args.Count(); ++i) {
      seen.Args.emplace_back(U(args.GetPropertyByIndex(i)->Name()),
                             std::u16string(args.GetPropertyByIndex(i)->ClassName()));
      seen.Values.push_back(U(args.GetPropertyByIndex(i)->AsString()));
    }
    std::lock_guard<std::mutex> lock(FMutex);
    FSeen.push_back(std::move(seen));
    if (FFailing) throw std::runtime_error("listener failed");
  }
  // Counts the calls, so tests can check how many times Flush reached each listener.
  void DoFlush() override {
    std::lock_guard<std::mutex> lock(FMutex);
    ++FFlushes;
  }

 private:
  // When true, DoTrace throws after storing the record.
  bool FFailing;
  std::mutex FMutex;
  std::vector<Seen> FSeen;
  int FFlushes = 0;
};

// A configuration whose items are given up front.
class FixedConfiguration : public TtsCustomConfiguration {
 public:
  // Each pair is a trace source name and whether that source starts enabled.
  explicit FixedConfiguration(std::vector<std::pair<std::u16string, bool>> sources)
      : FSources(std::move(sources)) {}

 protected:
  // Fills the configuration's items: GetItem finds or creates the trace source item of each name,
  // and SetEnabled sets its flag.
  void LoadItems() override {
    for (const auto& [name, enabled] : FSources)
      GetItem(TtscItemType::itTraceSource, name).SetEnabled(enabled);
  }

 private:
  std::vector<std::pair<std::u16string, bool>> FSources;
};

// A trace system of the test's own; listeners are declared before it, so
// that it is gone first.
struct TraceFixture : ::testing::Test {
  RecordingListener priority{u"Priority"};
  RecordingListener other{u"Other"};
  TTraceSystem system;
};

// Looking up the process-wide source ignores case: both spellings give the same object, which
// starts enabled and keeps the upper-case spelling as its Name.
TEST(TraceSystem, TheProcessWideSourceIsFoundIgnoringCaseAndEnabled) {
  TtsTraceSource& upper = GetTraceSource(u"ZENTREL_LOG");
  EXPECT_EQ(&upper, &GetTraceSource(u"zentrel_log"));
  EXPECT_EQ(&GetTraceSystem(), &GetTraceSystem());
  EXPECT_TRUE(upper.Enabled());
  EXPECT_EQ(upper.Name(), u"ZENTREL_LOG");
}

TEST(TraceSystem, ThreadsAskingAtOnceGetTheOneSystemCreatedOnce) {
  // Each test runs in a process of its own, so the system does not exist yet.
  constexpr int kThreads = 8;
  // The latch releases all threads together, so their first calls race to create the process-wide
  // system.
  std::latch start(kThreads);
  std::vector<TTraceSystem*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      // A thread stores the system's address only if both spellings gave the same source, so a
      // mismatch shows up as nullptr in the final check.
      seen[static_cast<std::size_t>(i)] =
          &GetTraceSource(u"ZENTREL_LOG") == &GetTraceSource(u"zentrel_log") ? &GetTraceSystem()
                                                                             : nullptr;
    });
  }
  for (auto& thread : threads) thread.join();
  // Every stored address must equal the one the main thread sees, so all threads got the one
  // system.
  for (TTraceSystem* system : seen) EXPECT_EQ(system, &GetTraceSystem());
}

// With no listener registered, Trace neither queues the record nor starts the listener thread.
TEST_F(TraceFixture, WithoutListenersARecordIsDroppedAndNoThreadStarts) {
  system.TraceSource(u"S").Trace(TtsEventType::etInfo, 1, u"m");
  EXPECT_EQ(system.QueuedCount(), 0);
  EXPECT_FALSE(system.HasListenerThread());
}

// A priority listener is called inside Trace itself, so the record is already stored when Trace
// returns and no background thread is needed. Outside any activity, the activity identifier is the
// tracing thread's id.
TEST_F(TraceFixture, PriorityListenersGetTheRecordOnTheTracingThread) {
  system.AddListener(&priority, true);
  system.TraceSource(u"Src").Trace(TtsEventType::etError, -7, u"text");
  const auto seen = priority.Records();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Source, u"Src");
  EXPECT_EQ(seen[0].EventType, TtsEventType::etError);
  EXPECT_EQ(seen[0].EventID, -7);
  EXPECT_EQ(seen[0].Message, u"text");
  EXPECT_EQ(seen[0].DeliveringThread, ThisThreadId());
  EXPECT_EQ(seen[0].ActivityID, ThisThreadId());
  EXPECT_FALSE(system.HasListenerThread());
}

// Fifty records with EventIDs 0 to 49 must reach the non-priority listener in that order. Flush
// waits until the queue is empty, and then flushes every listener once, the priority one included.
TEST_F(TraceFixture, OtherListenersGetRecordsInOrderOnTheListenerThread) {
  system.AddListener(&other, false);
  system.AddListener(&priority, true);
  TtsTraceSource& source = system.TraceSource(u"Src");
  for (int i = 0; i < 50; ++i) source.Trace(TtsEventType::etInfo, i, u"m");
  // Without this Flush the records could still be queued when Records is read.
  source.Flush();
  const auto seen = other.Records();
  ASSERT_EQ(seen.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)].EventID, i);
  // Outside any activity the identifier is that of the thread reading it.
  EXPECT_NE(seen[0].DeliveringThread, ThisThreadId());
  EXPECT_EQ(seen[0].ActivityID, seen[0].DeliveringThread);
  EXPECT_EQ(system.QueuedCount(), 0);
  EXPECT_EQ(other.Flushes(), 1);
  EXPECT_EQ(priority.Flushes(), 1);
}

// Four threads trace 25 records each into one queue, 100 in all; after the joins, one Flush must
// have delivered every one of them.
TEST_F(TraceFixture, ManyThreadsTracingStartOneListenerThreadAndLoseNothing) {
  system.AddListener(&other, false);
  TtsTraceSource& source = system.TraceSource(u"Src");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&source] {
      for (int i = 0; i < 25; ++i) source.Trace(TtsEventType::etInfo, i, u"m");
    });
  }
  for (auto& thread : threads) thread.join();
  source.Flush();
  EXPECT_EQ(other.Records().size(), 100u);
}

// A name clash is found ignoring case across both lists, whichever list the new listener is added
// to. The error quotes the new listener's spelling, and the registered listener stays in place.
TEST_F(TraceFixture, ADuplicateNameInAnyCaseIsRefusedInEitherList) {
  system.AddListener(&priority, true);
  system.AddListener(&other, false);
  for (const bool priorityList : {true, false}) {
    for (const char16_t* name : {u"PRIORITY", u"other"}) {
      // A fresh listener on each pass; its destructor runs at the end of the pass while the
      // registered listener of the same name stays found.
      RecordingListener duplicate{name};
      try {
        system.AddListener(&duplicate, priorityList);
        ADD_FAILURE() << "accepted";
      } catch (const EListenerExists& error) {
        // The expected text uses the spelling of the name just tried, not that of the registered
        // listener.
        EXPECT_EQ(std::string(error.what()), std::string("Listener with name ") +
                                                 (name[0] == u'P' ? "PRIORITY" : "other") +
                                                 " already exists");
      }
      EXPECT_EQ(system.GetListener(name),
                name[0] == u'P' ? static_cast<TtsCustomTraceListener*>(&priority) : &other);
    }
  }
  // A null listener is refused with -1 rather than with an exception.
  EXPECT_EQ(system.AddListener(nullptr, true), -1);
}

// Leaving the block runs the listener's destructor, whose RemoveFromTraceSystem takes it out of
// the system; the lookup ignores case, so "short" finds "Short".
TEST_F(TraceFixture, ADestroyedListenerLeavesTheSystem) {
  {
    RecordingListener shortLived{u"Short"};
    system.AddListener(&shortLived, false);
    EXPECT_EQ(system.GetListener(u"short"), &shortLived);
  }
  EXPECT_EQ(system.GetListener(u"Short"), nullptr);
  system.RemoveListener(&priority);  // not registered: nothing happens
}

// A priority listener runs on the caller's thread, so its exception comes out of Trace itself.
TEST_F(TraceFixture, AFailingPriorityListenerReachesTheCaller) {
  RecordingListener failing{u"Failing", true};
  system.AddListener(&failing, true);
  EXPECT_THROW(system.TraceSource(u"S").Trace(TtsEventType::etInfo, 1, u"m"), std::runtime_error);
}

TEST_F(TraceFixture, AFailingOtherListenerEndsOnlyItsDrain) {
  RecordingListener failing{u"Failing", true};
  // Both listeners are non-priority and are called in the order they were added, so the failing
  // one comes first.
  system.AddListener(&failing, false);
  system.AddListener(&other, false);
  TtsTraceSource& source = system.TraceSource(u"S");
  source.Trace(TtsEventType::etInfo, 1, u"m");
  // Flushing after each record makes the second delivery happen only after the first failure.
  source.Flush();
  source.Trace(TtsEventType::etInfo, 2, u"m");
  source.Flush();
  // The failing listener is first: the one after it never sees a record,
  // yet the thread keeps serving.
  ASSERT_EQ(failing.Records().size(), 2u);
  EXPECT_EQ(failing.Records()[1].EventID, 2);
  EXPECT_TRUE(other.Records().empty());
}

// Flushes the trace system from inside its own DoTrace.
class FlushingListener : public RecordingListener {
 public:
  FlushingListener(std::u16string_view name, TTraceSystem& system)
      : RecordingListener(name), FSystem(system) {}
  // Unregisters while the FlushingListener part still exists, before the base destructor does the
  // same.
  ~FlushingListener() override { RemoveFromTraceSystem(); }

 protected:
  void DoTrace(TTraceObject& record) override {
    RecordingListener::DoTrace(record);
    // Flushes from inside delivery; on the listener thread this must not wait for the queue that
    // the same thread is draining.
    FSystem.Flush();
  }

 private:
  TTraceSystem& FSystem;
};

TEST_F(TraceFixture, AListenerFlushingOnTheListenerThreadDoesNotWaitForItself) {
  // A local declared after the fixture members, so it is destroyed before the system;
  // RemoveListener at the end also takes it out explicitly.
  FlushingListener flushing{u"Flushing", system};
  system.AddListener(&flushing, false);
  TtsTraceSource& source = system.TraceSource(u"S");
  source.Trace(TtsEventType::etInfo, 1, u"m");
  source.Flush();
  EXPECT_EQ(flushing.Records().size(), 1u);
  EXPECT_GE(flushing.Flushes(), 2);  // its own flush and the caller's
  system.RemoveListener(&flushing);
}

// Each thread traces a text of its own and flushes, then checks that its text was already
// delivered. So Flush must cover every record its caller queued earlier, even while other threads
// flush at the same time.
TEST_F(TraceFixture, FlushesFromSeveralThreadsAtOnceEachReturnAfterTheirOwnRecords) {
  system.AddListener(&other, false);
  TtsTraceSource& source = system.TraceSource(u"S");
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  std::atomic<int> missing{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // The text is t * 1000 + round, so thread 2 in round 7 writes "2007"; rounds stay below
        // 1000, so no two threads write the same text.
        const std::u16string text = Decimal(static_cast<std::uint64_t>(t * 1000 + round));
        source.Trace(TtsEventType::etInfo, 1, text);
        source.Flush();
        const auto seen = other.Records();
        // A missing text means that Flush returned before the caller's own record was delivered.
        if (std::none_of(seen.begin(), seen.end(),
                         [&](const Seen& record) { return record.Message == text; }))
          ++missing;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(missing.load(), 0);
  EXPECT_EQ(other.Records().size(), static_cast<std::size_t>(kThreads * kRounds));
  system.RemoveListener(&other);
}

// Traces again from inside its own delivery, once the test has begun to
// destroy the trace system.
class TracingBackListener : public TtsCustomTraceListener {
 public:
  TracingBackListener() : TtsCustomTraceListener(u"TracingBack") {}
  // Entered tells the test that the listener thread is inside DoTrace; Destroying holds that
  // thread until the test has begun to destroy the system.
  std::promise<void> Entered;
  std::shared_future<void> Destroying;
  // The system the listener traces into late; it is cleared on first use.
  TTraceSystem* System = nullptr;

 protected:
  void DoTrace(TTraceObject&) override {
    // Only the first delivery acts: std::exchange clears System, so any later delivery, including
    // that of the late record below, returns at once.
    if (System == nullptr) return;
    TTraceSystem* system = std::exchange(System, nullptr);
    Entered.set_value();
    Destroying.wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the join is under way
    // Traces and flushes into a system whose destructor is already waiting to join this very
    // thread; neither call may wait for the thread it runs on.
    system->TraceSource(u"S").Trace(TtsEventType::etInfo, 2, u"late");
    system->Flush();
  }
  void DoFlush() override {}
};

// The first record starts the listener thread, and the test waits until DoTrace has been entered.
// It then releases that thread and destroys the system. reset must join the listener thread and
// return instead of hanging.
TEST(TraceSystem, DestructionWaitsForAListenerThatTracesAgainWithoutDeadlock) {
  TracingBackListener listener;
  std::promise<void> destroying;
  listener.Destroying = destroying.get_future().share();
  auto system = std::make_unique<TTraceSystem>();
  listener.System = system.get();
  system->AddListener(&listener, false);
  system->TraceSource(u"S").Trace(TtsEventType::etInfo, 1, u"first");
  listener.Entered.get_future().wait();
  destroying.set_value();
  system.reset();  // joins the listener thread, which traces meanwhile
  // Reaching this line is the check: a deadlock would never get here.
  SUCCEED();
}

// A filter that refuses every record.
class RejectAll : public TtsCustomTraceFilter {
 public:
  bool Accept(TTraceObject&) override { return false; }
};

TEST_F(TraceFixture, AFilterThatRejectsKeepsTheRecordFromTheListener) {
  RejectAll filter;
  // The filter is set before the listener is registered; a rejecting filter stops delivery even on
  // the priority path.
  priority.SetTraceFilter(&filter);
  system.AddListener(&priority, true);
  system.TraceSource(u"S").Trace(TtsEventType::etInfo, 1, u"m");
  EXPECT_TRUE(priority.Records().empty());
}

// BeginActivity pushes a name onto this thread's path and traces a begin record carrying the new
// path. EndActivity traces an end record carrying the path as it was and then pops it. The path
// belongs to the thread, so another thread sees it empty.
TEST_F(TraceFixture, ActivitiesNestPerThreadAndMarkTheirRecords) {
  system.AddListener(&priority, true);
  TtsTraceSource& source = system.TraceSource(u"S");
  // Given a name, BeginActivity returns that name as the identifier.
  EXPECT_EQ(source.BeginActivity(u"a"), u"a");
  source.BeginActivity(u"b");
  EXPECT_EQ(CurrentActivityPath(), u"a/b");
  std::u16string otherThreadPath =
      std::async(std::launch::async, [] { return U(CurrentActivityPath()); }).get();
  EXPECT_EQ(otherThreadPath, u"");
  source.EndActivity();
  EXPECT_EQ(CurrentActivityPath(), u"a");
  source.EndActivity();
  EXPECT_EQ(CurrentActivityPath(), u"");
  // One EndActivity too many leaves the path empty, yet still traces an end record, whose
  // identifier falls back to the thread id.
  source.EndActivity();
  EXPECT_EQ(CurrentActivityPath(), u"");

  // Begin and end records carry these 31-character marker messages, with EventID 0 and type
  // etInfo.
  const std::u16string begin(31, u'>');
  const std::u16string end(31, u'<');
  const auto seen = priority.Records();
  ASSERT_EQ(seen.size(), 5u);
  const std::vector<std::pair<std::u16string, std::u16string>> expected = {
      {begin, u"a"}, {begin, u"a/b"}, {end, u"a/b"}, {end, u"a"}, {end, ThisThreadId()}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(seen[i].Message, expected[i].first) << i;
    EXPECT_EQ(seen[i].ActivityID, expected[i].second) << i;
    EXPECT_EQ(seen[i].EventID, 0);
    EXPECT_EQ(seen[i].EventType, TtsEventType::etInfo);
  }
}

// Without a name, BeginActivity makes an identifier. It must consist of decimal digits only, fit
// in 32 unsigned bits and differ from the next one made. No listener is needed for this.
TEST_F(TraceFixture, ANewActivityIdentifierIsAnUnsignedDecimal) {
  TtsTraceSource& source = system.TraceSource(u"S");
  const WideString first = source.BeginActivity();
  source.EndActivity();
  const WideString second = source.BeginActivity();
  source.EndActivity();
  for (const WideString& id : {first, second}) {
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(id.find_first_not_of(u"0123456789"), WideString::npos)
        << std::string(id.begin(), id.end());
    // stoull reads the whole digit string, so a value above 0xFFFFFFFF would show here.
    EXPECT_LE(std::stoull(std::string(id.begin(), id.end())), 0xFFFFFFFFull);
  }
  EXPECT_NE(first, second);
}

// Arguments become properties named by their position in the list. The untraced argument at
// position 3 and the null object at position 9 make no property but still use up their position,
// so the names skip "3" and "9".
TEST_F(TraceFixture, ArgumentsArePropertiesNamedByPosition) {
  system.AddListener(&priority, true);
  TnxMemoryStream stream;
  const unsigned char bytes[] = {1, 2, 3};
  stream.Write(bytes, sizeof(bytes));
  const char16_t wide[] = u"wide";
  const TTraceArguments args = {std::int32_t{5},
                                true,
                                WideString(u"text"),
                                TUntracedArgument{},
                                'c',
                                TExtended{1.5L},
                                TShortAnsiText{"short"},
                                "ansi",
                                TObjectArgument{&stream},
                                TObjectArgument{nullptr},
                                u'w',
                                wide,
                                AnsiString("long"),
                                TCurrency{12345},
                                std::int64_t{1} << 40};
  // Traced with arguments only, so the message is empty.
  system.TraceSource(u"S").Trace(TtsEventType::etInfo, 3, args);
  const auto seen = priority.Records();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Message, u"");
  // A plain char and a narrow C string both become TnxAnsiCharProperty, and a wide char and a wide
  // array both become TnxCharProperty. TShortAnsiText and AnsiString both become
  // TnxAnsiStringProperty.
  const std::vector<std::pair<std::u16string, std::u16string>> expected = {
      {u"0", u"TnxIntegerProperty"},     {u"1", u"TnxBooleanProperty"},
      {u"2", u"TnxStringProperty"},      {u"4", u"TnxAnsiCharProperty"},
      {u"5", u"TnxExtendedProperty"},    {u"6", u"TnxAnsiStringProperty"},
      {u"7", u"TnxAnsiCharProperty"},    {u"8", u"TnxStreamProperty"},
      {u"10", u"TnxCharProperty"},       {u"11", u"TnxCharProperty"},
      {u"12", u"TnxAnsiStringProperty"}, {u"13", u"TnxCurrencyProperty"},
      {u"14", u"TnxInt64Property"}};
  EXPECT_EQ(seen[0].Args, expected);
}

// On a bare record, a narrow or wide C string keeps only its first character. A stream is written
// as upper-case hex of its whole content, so the bytes 0xAB, 0x01 give "AB01", and an integer is
// written as its decimal text.
TEST(TraceObject, ArgumentValuesAreRecorded) {
  TnxMemoryStream stream;
  const unsigned char bytes[] = {0xAB, 0x01};
  stream.Write(bytes, sizeof(bytes));  // the position is at the end: read from the start anyway
  const char16_t wide[] = u"xyz";
  TTraceObject record;
  record.SetArguments({"pq", wide, TObjectArgument{&stream}, std::int32_t{-3}});
  TnxProperties& args = record.Arguments();
  EXPECT_EQ(args.GetItems(u"0")->AsString(), u"p");
  EXPECT_EQ(args.GetItems(u"1")->AsString(), u"x");
  EXPECT_EQ(args.GetItems(u"2")->AsString(), u"AB01");
  EXPECT_EQ(args.GetItems(u"3")->AsString(), u"-3");
  EXPECT_EQ(record.Name(), u"TraceObject");
}

// Every case-insensitive occurrence of the profile folder is replaced by the folder's own spelling
// with its last component set to %UserName%. The folder ends in a separator, so text without it
// does not match. An empty folder, or a root "/" that names no user, leaves the text as it is.
TEST(AnonymizeUserPath, MasksTheProfileFolderIgnoringCase) {
  struct Case {
    std::u16string text, folder, expected;
  };
  const std::vector<Case> cases = {
      {u"D:\\Home\\someone\\file.txt", u"D:\\Home\\someone\\", u"D:\\Home\\%UserName%\\file.txt"},
      {u"d:\\HOME\\SomeOne\\a; D:\\Home\\someone\\b", u"D:\\Home\\someone\\",
       u"D:\\Home\\%UserName%\\a; D:\\Home\\%UserName%\\b"},
      {u"D:\\Home\\x", u"D:\\Home\\someone\\", u"D:\\Home\\x"},
      {u"D:\\Home\\someone", u"D:\\Home\\someone\\", u"D:\\Home\\someone"},
      {u"anything", u"", u"anything"},
      {u"/home/someone/x", u"/home/someone/", u"/home/%UserName%/x"},
      {u"/usr/lib", u"/", u"/usr/lib"},  // a root profile names no user
  };
  for (const auto& c : cases) {
    EXPECT_EQ(U(AnonymizeUserPath(c.text, c.folder)), c.expected)
        << std::string(c.text.begin(), c.text.end());
  }
}

// Masking applies to the message and to wide-string arguments, but not to AnsiString arguments.
// The message is the folder in upper case, so the match must ignore case. expected is the result
// of masking the folder itself.
TEST_F(TraceFixture, MessagesAndWideArgumentsAreMaskedNarrowTextIsNot) {
  const WideString folder = GetUserProfileFolder();
  if (folder.empty()) GTEST_SKIP() << "no profile folder";
  system.AddListener(&priority, true);
  WideString upper(folder);
  for (auto& unit : upper) {
    // ASCII lower to upper case: 'a' (97) minus 32 is 'A' (65).
    if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - 32);
  }
  const WideString expected = AnonymizeUserPath(folder.View(), folder.View());
  const std::string narrow(folder.begin(), folder.end());  // a test profile path is ASCII
  system.TraceSource(u"S").Trace(TtsEventType::etInfo, 1, upper.View(),
                                 {WideString(folder), AnsiString(narrow.c_str())});
  const auto seen = priority.Records();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Message, U(expected));
  ASSERT_EQ(seen[0].Values.size(), 2u);
  EXPECT_EQ(seen[0].Values[0], U(expected));
  EXPECT_EQ(seen[0].Values[1], U(folder));
  // Makes sure masking changed something; otherwise the equalities above would hold even with no
  // masking at all.
  EXPECT_NE(expected, folder);
}

// Setting a configuration updates sources that already exist, matching their names ignoring case,
// and a source not listed stays enabled. Listener items work the same way. Changes made later
// through GetItem take effect at once.
TEST_F(TraceFixture, AConfigurationEnablesSourcesAndListenersByName) {
  auto configuration = TtsCustomConfiguration::Create<FixedConfiguration>(
      std::vector<std::pair<std::u16string, bool>>{{u"Off", false}, {u"On", true}});
  TtsTraceSource& off = system.TraceSource(u"off");
  EXPECT_TRUE(off.Enabled());
  system.SetConfiguration(configuration.get());
  EXPECT_FALSE(off.Enabled());
  EXPECT_TRUE(system.TraceSource(u"ON").Enabled());
  EXPECT_TRUE(system.TraceSource(u"unlisted").Enabled());

  configuration->GetItem(TtscItemType::itListener, u"priority").SetEnabled(false);
  system.AddListener(&priority, true);
  // The listener's item was disabled before registration, and AddListener applies that flag.
  EXPECT_FALSE(priority.Enabled());
  off.Trace(TtsEventType::etInfo, 1, u"m");
  configuration->GetItem(TtscItemType::itListener, u"Priority").SetEnabled(true);
  EXPECT_TRUE(priority.Enabled());
  off.Trace(TtsEventType::etInfo, 2, u"m");
  // The listener is enabled again, but the source is still disabled.
  EXPECT_TRUE(priority.Records().empty());  // the source is still off

  configuration->GetItem(TtscItemType::itTraceSource, u"OFF").SetEnabled(true);
  EXPECT_TRUE(off.Enabled());
  off.Trace(TtsEventType::etInfo, 3, u"m");
  ASSERT_EQ(priority.Records().size(), 1u);
  EXPECT_EQ(priority.Records()[0].EventID, 3);

  // Removing the configuration unhooks its change event and re-enables the sources it had
  // disabled.
  system.SetConfiguration(nullptr);
  EXPECT_FALSE(configuration->OnItemChanged());
  EXPECT_TRUE(system.TraceSource(u"Off").Enabled());
}

// Item lookup ignores case within one item type, but a source and a listener of the same name are
// separate items. An item that LoadItems did not set starts enabled.
TEST(Configuration, ItemsAreFoundIgnoringCaseAndLogsPathEndsInASeparator) {
  auto configuration = TtsCustomConfiguration::Create<FixedConfiguration>(
      std::vector<std::pair<std::u16string, bool>>{{u"A", false}});
  TtsConfigurationItem& a = configuration->GetItem(TtscItemType::itTraceSource, u"a");
  EXPECT_FALSE(a.Enabled());
  TtsConfigurationItem& listenerA = configuration->GetItem(TtscItemType::itListener, u"A");
  EXPECT_NE(&a, &listenerA);
  EXPECT_TRUE(listenerA.Enabled());

  std::vector<std::u16string> reported;
  configuration->SetOnItemChanged(
      [&](TtsConfigurationItem& item) { reported.push_back(U(item.Name())); });
  a.SetEnabled(false);  // no change, no report
  configuration->Initialize();
  EXPECT_EQ(reported, (std::vector<std::u16string>{u"A", u"A"}));

  // "logs" comes back with a separator appended, 5 units in all; setting that result again must
  // not add a second one.
  configuration->SetLogsPath(u"logs");
  const WideString path = configuration->LogsPath();
  ASSERT_EQ(path.size(), 5u);
  configuration->SetLogsPath(path.View());
  EXPECT_EQ(configuration->LogsPath(), path);
}

}  // namespace
}  // namespace nx
