/*
 * Checks the transport layer with test message classes and an in-memory listener and dispatcher.
 * Only modified message properties are serialized, so a result merges just the receiver's changes
 * back into the sent message. Dispatch runs a fixed order of hooks that depends on the dispatch
 * method, logged step by step in the shared gSteps. A listener passes each message to the handlers
 * of its exact class, or else to a bounded queue until it is answered, expired, switched off or
 * destroyed. Tickets and a lock keep late and cross-thread answers from reaching the wrong
 * request.
 */
#include "transport/hCustomTransportSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <new>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "InMemoryTransport.h"
#include "trace/hTraceSystem.h"

namespace nx {
namespace {

using testing::Bytes;
using testing::InMemoryDispatcher;
using testing::InMemoryListener;
using testing::ResultSlot;

// Counts the TestMessage objects alive; tests read it to show that the listener freed every copy
// it made, or kept only the queued ones.
std::atomic<int> gLiveMessages{0};

// Test messages carry a text and an answer.
class TestMessage : public TtsCustomMessage {
 public:
  TestMessage() {
    ++gLiveMessages;
    // The accessors below find these properties by these exact names and cast them to these types,
    // so the two must stay in step.
    FProperties.Add(std::make_unique<TtsStringProperty>(WideString(u"Text")));
    FProperties.Add(std::make_unique<TtsDWORDProperty>(WideString(u"Answer")));
  }
  ~TestMessage() override { --gLiveMessages; }

  std::uint32_t SendTimeout() const override { return 10000; }

  std::u16string Text() const { return std::u16string(TextProperty().Value().View()); }
  void SetText(std::u16string_view text) { TextProperty().SetValue(text); }
  std::uint32_t Answer() const { return AnswerProperty().Value(); }
  void SetAnswer(std::uint32_t answer) { AnswerProperty().SetValue(answer); }

 private:
  // The static_cast relies on the constructor having added "Text" as a TtsStringProperty.
  TtsStringProperty& TextProperty() const {
    return *static_cast<TtsStringProperty*>(FProperties.GetProperty(u"Text"));
  }
  TtsDWORDProperty& AnswerProperty() const {
    return *static_cast<TtsDWORDProperty*>(FProperties.GetProperty(u"Answer"));
  }
};

// A message sent and waiting for a result. Class returns the class object that MessageClassOf
// keeps for this type, and ClassType returns it, so the registry and the listener match messages
// by that object.
class TestRequest : public TestMessage {
 public:
  static const TtsCustomMessageClass& Class() noexcept {
    return MessageClassOf<TestRequest>(u"TTestRequest");
  }
  const TtsCustomMessageClass& ClassType() const noexcept override { return Class(); }
  TtsDispatchMethod DispatchMethod() const override { return TtsDispatchMethod::tdmSend; }
};

// Derives from TestRequest but has its own class object, so handlers and queue lookups for
// TestRequest do not match it.
class TestDerivedRequest : public TestRequest {
 public:
  static const TtsCustomMessageClass& Class() noexcept {
    return MessageClassOf<TestDerivedRequest>(u"TTestDerivedRequest");
  }
  const TtsCustomMessageClass& ClassType() const noexcept override { return Class(); }
};

// A posted message: its sender gets no result back.
class TestNotice : public TestMessage {
 public:
  static const TtsCustomMessageClass& Class() noexcept {
    return MessageClassOf<TestNotice>(u"TTestNotice");
  }
  const TtsCustomMessageClass& ClassType() const noexcept override { return Class(); }
  TtsDispatchMethod DispatchMethod() const override { return TtsDispatchMethod::tdmPost; }
};

// Puts the three classes into the global registry, from which the listener recreates received
// messages by name; it must run before any of them arrive.
void RegisterTestMessages() {
  RegisterMessageClass(TestRequest::Class());
  RegisterMessageClass(TestDerivedRequest::Class());
  RegisterMessageClass(TestNotice::Class());
}

template <typename Message>
std::unique_ptr<Message> Make(std::u16string_view text) {
  auto message = std::make_unique<Message>();
  message->SetText(text);
  return message;
}

// --- Messages and their registry -------------------------------------------------

TEST(MessageClasses, AreFoundByNameIgnoringCaseAndRegisteredOnce) {
  // A registry of its own: registering the same class twice still counts once, lookup by name
  // ignores case, and a miss returns false and clears the out pointer.
  TtsMessageClasses registry;
  registry.RegisterClass(TestRequest::Class());
  registry.RegisterClass(TestNotice::Class());
  registry.RegisterClass(TestRequest::Class());
  EXPECT_EQ(registry.Count(), 2u);
  const TtsCustomMessageClass* found = nullptr;
  EXPECT_TRUE(registry.GetClassByName(u"ttestrequest", found));
  EXPECT_EQ(found, &TestRequest::Class());
  EXPECT_TRUE(registry.GetClassByName(u"TTESTNOTICE", found));
  EXPECT_EQ(found, &TestNotice::Class());
  EXPECT_FALSE(registry.GetClassByName(u"TTestDerivedRequest", found));
  EXPECT_EQ(found, nullptr);

  // The global registry is reached through TtsCustomListener, and a found class can create an
  // instance of itself.
  RegisterTestMessages();
  EXPECT_TRUE(TtsCustomListener::GetMessageClassByName(u"TTestDerivedRequest", found));
  EXPECT_EQ(found->Create()->ClassName(), u"TTestDerivedRequest");
}

// Serialize carries only properties set since construction. answer changed only Answer, so merging
// it into sent overwrites Answer and keeps the Text that sent set locally.
TEST(CustomMessage, OnlyModifiedPropertiesTravelAndAResultMergesIntoTheMessage) {
  TestRequest sent;
  sent.SetText(u"page");
  TestRequest received;
  testing::Deserialize(received, testing::Serialize(sent));
  EXPECT_EQ(received.Text(), u"page");

  // The receiver answers; its unchanged text does not travel back.
  TestRequest answer;
  answer.SetAnswer(42);
  sent.SetText(u"kept");
  testing::Deserialize(sent, testing::Serialize(answer));
  EXPECT_EQ(sent.Answer(), 42u);
  EXPECT_EQ(sent.Text(), u"kept");
}

// --- Dispatch ---------------------------------------------------------------------

enum class Outcome { kTrue, kFalse, kThrow };

// Everything a dispatch does, in order, traces included.
std::vector<std::string> gSteps;

// Logs the step before acting on the outcome, so a step that throws still shows in the log.
bool Perform(Outcome outcome, const char* step) {
  gSteps.emplace_back(step);
  if (outcome == Outcome::kThrow) throw std::runtime_error(step);
  return outcome == Outcome::kTrue;
}

// Writes each trace message into gSteps, so trace records and dispatcher hooks interleave in a
// single log. It also checks that every dispatch trace goes to the process-wide source as an
// etInfo record with EventID 10010.
class StepListener : public TtsCustomTraceListener {
 public:
  StepListener() : TtsCustomTraceListener(u"Steps") {}
  ~StepListener() override { RemoveFromTraceSystem(); }

 protected:
  void DoTrace(TTraceObject& record) override {
    const WideString message = record.Message();
    gSteps.push_back("trace " + std::string(message.View().begin(), message.View().end()));
    EXPECT_EQ(record.SourceName(), u"ZENTREL_LOG");
    EXPECT_EQ(record.EventType(), TtsEventType::etInfo);
    EXPECT_EQ(record.EventID(), 10010);
    // The class-name record must carry exactly one argument. StepMessage over TestRequest keeps
    // TestRequest's ClassType, so the name is "TTestRequest".
    if (message == u"AMessage.ClassName: %1") {
      TnxProperties& args = record.Arguments();
      EXPECT_EQ(args.Count(), 1);
      if (args.Count() == 1) {
        EXPECT_EQ(args.GetPropertyByIndex(0)->AsString(), u"TTestRequest");
      }
    }
  }
  void DoFlush() override {}
};

// Logs "context freed" when it is destroyed, which shows the point where the dispatcher releases
// its context.
struct StepContext : TtsCustomDispatchMessageContext {
  ~StepContext() override { gSteps.emplace_back("context freed"); }
};

// context chooses whether CreateMessageContext returns a context; the three outcomes drive
// SendData, ProcessSendResult and PostData.
struct Script {
  bool context = true;
  Outcome send = Outcome::kTrue;
  Outcome process = Outcome::kTrue;
  Outcome post = Outcome::kTrue;
};

// Each hook logs its step and answers as the Script says, so one dispatcher can take any path
// through Dispatch.
class ScriptedDispatcher : public TtsCustomDispatcher {
 public:
  explicit ScriptedDispatcher(Script script) : FScript(script) {}

 protected:
  void BeforeDispatch(TtsCustomMessage&) override { gSteps.emplace_back("dispatcher before"); }
  std::unique_ptr<TtsCustomDispatchMessageContext> CreateMessageContext(
      TtsCustomMessage&) override {
    gSteps.emplace_back("context");
    return FScript.context ? std::make_unique<StepContext>() : nullptr;
  }
  bool SendData(TtsCustomMessage&, TtsCustomDispatchMessageContext&) override {
    return Perform(FScript.send, "send");
  }
  bool ProcessSendResult(TtsCustomMessage&, TtsCustomDispatchMessageContext&) override {
    return Perform(FScript.process, "process");
  }
  bool PostData(TtsCustomDispatchMessageContext&) override { return Perform(FScript.post, "post"); }

 private:
  Script FScript;
};

// Logs the message's own before and after hooks, and forces the dispatch method, even to a value
// that is neither send nor post.
template <typename Base, TtsDispatchMethod Method>
class StepMessage : public Base {
 public:
  void BeforeDispatch(TtsCustomDispatcher&) override { gSteps.emplace_back("message before"); }
  void AfterDispatch(TtsCustomDispatcher&) override { gSteps.emplace_back("message after"); }
  TtsDispatchMethod DispatchMethod() const override { return Method; }
};

struct DispatchCase {
  const char* name;
  TtsDispatchMethod method;
  Script script;
  Outcome result;
  std::vector<std::string> steps;  // between "message before" and "message after"
};

class DispatchSteps : public ::testing::TestWithParam<DispatchCase> {};

// The expected log is always: dispatcher before, message before, the case's steps, message after.
// So the message's after hook runs even when dispatch throws or stops early.
TEST_P(DispatchSteps, FollowTheDispatchMethod) {
  const DispatchCase& c = GetParam();
  StepListener trace;
  // On the priority list, so trace lines reach gSteps synchronously, in step with the hooks.
  GetTraceSystem().AddListener(&trace, true);
  gSteps.clear();
  ScriptedDispatcher dispatcher(c.script);
  StepMessage<TestRequest, TtsDispatchMethod::tdmSend> send;
  StepMessage<TestNotice, TtsDispatchMethod::tdmPost> post;
  // A method that is neither tdmSend nor tdmPost: Dispatch does nothing between the message hooks
  // and returns false.
  StepMessage<TestNotice, static_cast<TtsDispatchMethod>(7)> unknown;
  TtsCustomMessage* message =
      c.method == TtsDispatchMethod::tdmSend   ? static_cast<TtsCustomMessage*>(&send)
      : c.method == TtsDispatchMethod::tdmPost ? static_cast<TtsCustomMessage*>(&post)
                                               : &unknown;
  if (c.result == Outcome::kThrow) {
    EXPECT_THROW(dispatcher.Dispatch(message), std::runtime_error);
  } else {
    EXPECT_EQ(dispatcher.Dispatch(message), c.result == Outcome::kTrue);
  }
  std::vector<std::string> expected{"dispatcher before", "message before"};
  expected.insert(expected.end(), c.steps.begin(), c.steps.end());
  expected.emplace_back("message after");
  EXPECT_EQ(gSteps, expected);
  GetTraceSystem().RemoveListener(&trace);
}

// Every send that gets a context starts like this: the context is made, the entry is traced, the
// class name is traced, and then SendData runs.
const std::vector<std::string> kOpening{"context", "trace TtsCustomDispatcher.Send >>",
                                        "trace AMessage.ClassName: %1", "send"};

// kOpening followed by the given steps.
std::vector<std::string> Opening(std::initializer_list<const char*> rest) {
  std::vector<std::string> steps = kOpening;
  steps.insert(steps.end(), rest.begin(), rest.end());
  return steps;
}

// Short names that keep the case table below readable.
constexpr auto kSend = TtsDispatchMethod::tdmSend;
constexpr auto kPost = TtsDispatchMethod::tdmPost;
constexpr auto T = Outcome::kTrue;
constexpr auto F = Outcome::kFalse;
constexpr auto X = Outcome::kThrow;

// Without a context, dispatch stops right after CreateMessageContext and returns false. On sends,
// each stage that succeeds adds a trace line, while a failure or exception jumps to the exit trace
// and freeing the context. Posts trace nothing and free the context after PostData, whatever it
// returns.
INSTANTIATE_TEST_SUITE_P(
    Dispatcher, DispatchSteps,
    ::testing::Values(
        DispatchCase{"SendWithoutContext", kSend, {false, T, T, T}, F, {"context"}},
        DispatchCase{"SendFails",
                     kSend,
                     {true, F, T, T},
                     F,
                     Opening({"trace TtsCustomDispatcher.Send <<", "context freed"})},
        DispatchCase{"ResultFails",
                     kSend,
                     {true, T, F, T},
                     F,
                     Opening({"trace ----------- SendData", "process",
                              "trace TtsCustomDispatcher.Send <<", "context freed"})},
        DispatchCase{
            "SendSucceeds",
            kSend,
            {true, T, T, T},
            T,
            Opening({"trace ----------- SendData", "process", "trace ----------- ProcessSendResult",
                     "trace TtsCustomDispatcher.Send <<", "context freed"})},
        DispatchCase{"SendRaises",
                     kSend,
                     {true, X, T, T},
                     X,
                     Opening({"trace TtsCustomDispatcher.Send <<", "context freed"})},
        DispatchCase{"ResultRaises",
                     kSend,
                     {true, T, X, T},
                     X,
                     Opening({"trace ----------- SendData", "process",
                              "trace TtsCustomDispatcher.Send <<", "context freed"})},
        DispatchCase{"PostWithoutContext", kPost, {false, T, T, T}, F, {"context"}},
        DispatchCase{
            "PostSucceeds", kPost, {true, T, T, T}, T, {"context", "post", "context freed"}},
        DispatchCase{"PostFails", kPost, {true, T, T, F}, F, {"context", "post", "context freed"}},
        DispatchCase{"PostRaises", kPost, {true, T, T, X}, X, {"context", "post", "context freed"}},
        DispatchCase{"UnknownMethod", static_cast<TtsDispatchMethod>(7), {true, T, T, T}, F, {}}),
    [](const ::testing::TestParamInfo<DispatchCase>& param) {
      // Uses each case's name as the test name.
      return std::string(param.param.name);
    });

// A null message gets false before any hook runs, not even the dispatcher's BeforeDispatch.
TEST(Dispatcher, ANullMessageIsNotDispatched) {
  gSteps.clear();
  ScriptedDispatcher dispatcher(Script{});
  EXPECT_FALSE(dispatcher.Dispatch(nullptr));
  EXPECT_TRUE(gSteps.empty());
}

// --- Listener: handlers -----------------------------------------------------------

// A fixture with a listener, the test messages registered, and handlers that
// record which of them saw which text.
class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterTestMessages();
    // Replaces the listener's clock with FNow, so tests move time by hand; queue lifetimes are
    // measured in these ticks.
    FListener.SetTickCountSource([this] { return FNow.load(); });
  }
  void TearDown() override {}

  void First(TtsCustomMessage& message) { Record("first", message); }
  // Sets Answer to 7, which a send's result then carries back to the sender.
  void Second(TtsCustomMessage& message) {
    Record("second", message);
    static_cast<TestMessage&>(message).SetAnswer(7);
  }
  // Logs "who:text" and then calls FOnCall, the hook that tests use to change subscriptions,
  // receive again or throw from inside a handler.
  void Record(const char* who, TtsCustomMessage& message) {
    const std::u16string text = static_cast<TestMessage&>(message).Text();
    FSeen.push_back(std::string(who) + ":" + std::string(text.begin(), text.end()));
    if (FOnCall) FOnCall(who, message);
  }
  // Binds a member function to this object. Two events made from the same method and object
  // compare equal, so Subscribe refuses the duplicate and Unsubscribe finds the pair.
  TtsMsgReceivedEvent FirstEvent() { return TtsMsgReceivedEvent::Of<&ListenerTest::First>(this); }
  TtsMsgReceivedEvent SecondEvent() { return TtsMsgReceivedEvent::Of<&ListenerTest::Second>(this); }
  void SubscribeBothToRequests() {
    FListener.Subscribe(&TestRequest::Class(), FirstEvent());
    FListener.Subscribe(&TestRequest::Class(), SecondEvent());
  }

  // The message made here dies at the end of the call; the listener works on its own copy, which
  // gLiveMessages counts while it lives.
  template <typename Message>
  std::shared_ptr<ResultSlot> Receive(std::u16string_view text) {
    return FListener.Receive(*Make<Message>(text));
  }

  // Starts at 1000 so that adding ticks never starts from zero.
  std::atomic<std::uint32_t> FNow{1000};
  std::vector<std::string> FSeen;
  std::function<void(const char*, TtsCustomMessage&)> FOnCall;
  InMemoryListener FListener;
};

// A message with no handler is queued only while the queue is on; otherwise its copy is freed. In
// both cases the send has no result yet.
TEST_F(ListenerTest, UnclaimedMessagesAreQueuedWhenTheQueueIsOnAndDroppedWhenOff) {
  for (const bool enabled : {true, false}) {
    InMemoryListener fresh;
    fresh.SetQueueEnabled(enabled);
    const auto slot = fresh.Receive(*Make<TestRequest>(u"a"));
    EXPECT_EQ(fresh.IsMessageQueued(&TestRequest::Class()), enabled);
    EXPECT_EQ(fresh.QueuedNotices.load(), enabled ? 1 : 0);
    EXPECT_EQ(slot->Returns(), 0);
  }
  // Each fresh listener was destroyed at the end of its pass, and its queued copy with it.
  EXPECT_EQ(gLiveMessages.load(), 0);
}

// Handlers match the exact class: TestDerivedRequest has no handler of its own, even though it
// derives from TestRequest, so it is queued. A subscribed class calls its handlers in the order
// they subscribed.
TEST_F(ListenerTest, HandlersSeeOnlyTheirExactClassInSubscriptionOrder) {
  FListener.SetQueueEnabled(true);
  SubscribeBothToRequests();
  FListener.Subscribe(&TestNotice::Class(), FirstEvent());

  const auto handled = Receive<TestRequest>(u"r");
  const auto derived = Receive<TestDerivedRequest>(u"d");
  const auto notice = Receive<TestNotice>(u"n");

  EXPECT_EQ(FSeen, (std::vector<std::string>{"first:r", "second:r", "first:n"}));
  // The send's result (with the second handler's answer) came back once; the
  // derived message waits in the queue; a post has no result.
  EXPECT_EQ(gLiveMessages.load(), 1);  // only the queued one
  EXPECT_EQ(handled->Returns(), 1);
  TestRequest result;
  testing::Deserialize(result, handled->Result());
  // The second handler's answer of 7 reached the result.
  EXPECT_EQ(result.Answer(), 7u);
  EXPECT_TRUE(FListener.IsMessageQueued(&TestDerivedRequest::Class()));
  EXPECT_EQ(derived->Returns(), 0);
  EXPECT_EQ(notice->Returns(), 0);
  EXPECT_EQ(FListener.ReturnCalls.load(), 1);
}

// A second subscription of the same pair, an empty event and a null class are all ignored.
// Unsubscribing a pair that was never subscribed does nothing.
TEST_F(ListenerTest, SubscriptionsAreUniqueAndUnknownUnsubscriptionsDoNothing) {
  FListener.Subscribe(&TestRequest::Class(), FirstEvent());
  FListener.Subscribe(&TestRequest::Class(), FirstEvent());
  FListener.Subscribe(&TestRequest::Class(), TtsMsgReceivedEvent());
  FListener.Subscribe(nullptr, SecondEvent());
  FListener.Unsubscribe(&TestRequest::Class(), SecondEvent());
  FListener.Unsubscribe(&TestNotice::Class(), FirstEvent());
  Receive<TestRequest>(u"x");
  EXPECT_EQ(FSeen, (std::vector<std::string>{"first:x"}));

  FListener.Unsubscribe(&TestRequest::Class(), FirstEvent());
  Receive<TestRequest>(u"y");
  EXPECT_EQ(FSeen.size(), 1u);
}

// Every handler subscribed when a pass starts still runs, even if one is unsubscribed during the
// pass; the removal applies from the next message on.
TEST_F(ListenerTest, AnUnsubscriptionDuringAPassTakesEffectAfterIt) {
  SubscribeBothToRequests();
  FOnCall = [this](const char* who, TtsCustomMessage&) {
    if (std::string(who) == "first") FListener.Unsubscribe(&TestRequest::Class(), SecondEvent());
  };
  Receive<TestRequest>(u"1");
  Receive<TestRequest>(u"2");
  EXPECT_EQ(FSeen, (std::vector<std::string>{"first:1", "second:1", "first:2"}));
}

// A Receive from inside a handler starts a nested pass. The removal deferred in the outer pass
// waits until that pass ends, so second still sees both "inner" and "outer", and only "after"
// finds first alone.
TEST_F(ListenerTest, ANestedPassDefersUnsubscriptionsToTheOutermostEnd) {
  SubscribeBothToRequests();
  FOnCall = [this](const char* who, TtsCustomMessage& message) {
    if (std::string(who) != "first" || static_cast<TestMessage&>(message).Text() != u"outer")
      return;
    FListener.Unsubscribe(&TestRequest::Class(), SecondEvent());
    Receive<TestRequest>(u"inner");  // a message arriving while the handler runs
  };
  Receive<TestRequest>(u"outer");
  Receive<TestRequest>(u"after");
  EXPECT_EQ(FSeen, (std::vector<std::string>{"first:outer", "first:inner", "second:inner",
                                             "second:outer", "first:after"}));
}

// The running pass keeps its own list, so second:1 still runs after UnsubscribeAll. Afterwards
// only the new subscriptions count, so "2" reaches second and "3" reaches first. After a plain
// UnsubscribeAll, a request has no handler and is queued.
TEST_F(ListenerTest, UnsubscribeAllDuringAPassLetsThePassFinish) {
  FListener.SetQueueEnabled(true);
  SubscribeBothToRequests();
  FOnCall = [this](const char* who, TtsCustomMessage&) {
    if (std::string(who) != "first") return;
    FListener.Unsubscribe(&TestRequest::Class(), SecondEvent());  // deferred
    FListener.UnsubscribeAll();                                   // meets it at once
    FListener.Subscribe(&TestRequest::Class(), SecondEvent());    // so this one stays
    FListener.Subscribe(&TestNotice::Class(), FirstEvent());      // not part of this pass
  };
  const auto slot = Receive<TestRequest>(u"1");
  EXPECT_EQ(FSeen, (std::vector<std::string>{"first:1", "second:1"}));
  // The send still got its result once, at the end of its pass.
  EXPECT_EQ(slot->Returns(), 1);

  FOnCall = nullptr;
  Receive<TestRequest>(u"2");
  Receive<TestNotice>(u"3");
  EXPECT_EQ(FSeen, (std::vector<std::string>{"first:1", "second:1", "second:2", "first:3"}));

  FListener.UnsubscribeAll();
  Receive<TestRequest>(u"4");  // nobody is subscribed for it any more
  EXPECT_EQ(FSeen.size(), 4u);
  EXPECT_TRUE(FListener.IsMessageQueued(&TestRequest::Class()));
}

// A handler's exception comes out of Receive and the remaining handlers are skipped. The message
// is neither answered nor queued, and its copy is freed. The pass is still wound up.
TEST_F(ListenerTest, AHandlerThatRaisesEndsItsMessageAndSettlesThePass) {
  FListener.SetQueueEnabled(true);
  SubscribeBothToRequests();
  FOnCall = [this](const char* who, TtsCustomMessage&) {
    if (std::string(who) != "first") return;
    FListener.Unsubscribe(&TestRequest::Class(), SecondEvent());
    throw std::runtime_error("handler failed");
  };
  auto slot = std::make_shared<ResultSlot>();
  auto request = Make<TestRequest>(u"boom");
  // This overload takes a class name, the serialized data and the slot, so the slot can be checked
  // even though Receive throws.
  EXPECT_THROW(FListener.Receive(request->ClassName(), testing::Serialize(*request), slot),
               std::runtime_error);
  EXPECT_EQ(FSeen, (std::vector<std::string>{"first:boom"}));
  EXPECT_EQ(slot->Returns(), 0);
  EXPECT_EQ(FListener.QueuedCount(), 0);
  EXPECT_EQ(gLiveMessages.load(), 1);  // `request` itself

  // The deferred unsubscription was replayed and the pass counter is back
  // at zero: the second handler is gone and unsubscribing acts at once.
  FOnCall = nullptr;
  Receive<TestRequest>(u"next");
  FListener.Unsubscribe(&TestRequest::Class(), FirstEvent());
  Receive<TestRequest>(u"queued");
  EXPECT_EQ(FSeen, (std::vector<std::string>{"first:boom", "first:next"}));
  // With no handler left, "queued" goes into the queue.
  EXPECT_EQ(FListener.QueuedCount(), 1);
}

// --- Listener: the queue ----------------------------------------------------------

TEST_F(ListenerTest, QueuedMessagesAreHandedOutOldestFirstAndOnceUntilPlacedBack) {
  // GetQueuedMessage hands out the oldest item of the exact class and marks it, so it is not
  // handed out twice; a handed-out item is still queued. PlaceMessageBackToQueue clears the mark,
  // so the same item can be handed out again.
  FListener.SetQueueEnabled(true);
  Receive<TestRequest>(u"old");
  Receive<TestDerivedRequest>(u"derived");
  Receive<TestRequest>(u"new");

  TtsCustomMessage* first = nullptr;
  TtsCustomMessage* second = nullptr;
  TtsCustomMessage* none = nullptr;
  ASSERT_TRUE(FListener.GetQueuedMessage(&TestRequest::Class(), first));
  ASSERT_TRUE(FListener.GetQueuedMessage(&TestRequest::Class(), second));
  EXPECT_FALSE(FListener.GetQueuedMessage(&TestRequest::Class(), none));
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(static_cast<TestMessage*>(first)->Text(), u"old");
  EXPECT_EQ(static_cast<TestMessage*>(second)->Text(), u"new");
  EXPECT_TRUE(FListener.IsMessageQueued(first));
  EXPECT_TRUE(FListener.IsMessageQueued(&TestRequest::Class()));

  FListener.PlaceMessageBackToQueue(first);
  TtsCustomMessage* again = nullptr;
  ASSERT_TRUE(FListener.GetQueuedMessage(&TestRequest::Class(), again));
  EXPECT_EQ(again, first);

  // Null arguments find nothing and do not fail.
  EXPECT_FALSE(FListener.GetQueuedMessage(nullptr, none));
  EXPECT_FALSE(FListener.IsMessageQueued(static_cast<const TtsCustomMessage*>(nullptr)));
  EXPECT_FALSE(FListener.IsMessageQueued(static_cast<const TtsCustomMessageClass*>(nullptr)));
}

// Answering a handed-out message sends its changed properties to the sender's slot once and frees
// the copy. A second answer for the same pointer finds nothing queued and does nothing.
TEST_F(ListenerTest, AReturnedResultCarriesTheAnswerOnceAndFreesTheMessage) {
  FListener.SetQueueEnabled(true);
  const auto slot = Receive<TestRequest>(u"question");
  TtsCustomMessage* message = nullptr;
  ASSERT_TRUE(FListener.GetQueuedMessage(&TestRequest::Class(), message));
  static_cast<TestMessage*>(message)->SetAnswer(99);
  FListener.ReturnQueuedMessageResult(message);
  FListener.ReturnQueuedMessageResult(message);  // no longer queued: ignored

  EXPECT_EQ(FListener.QueuedCount(), 0);
  EXPECT_EQ(gLiveMessages.load(), 0);
  EXPECT_EQ(slot->Returns(), 1);
  TestRequest result;
  testing::Deserialize(result, slot->Result());
  EXPECT_EQ(result.Answer(), 99u);
  EXPECT_EQ(result.Text(), u"");  // only what the receiver changed travels back
}

// Switching the queue off offers each item to OnMessageQueueItemDelete, newest first. An item it
// allows is removed, and a send's result is returned; an item it refuses stays. While the queue is
// off, nothing is handed out, although items remain queued.
TEST_F(ListenerTest, SwitchingTheQueueOffOnOffersEachItemToTheDeleteEvent) {
  FListener.SetQueueEnabled(true);
  const auto keep = Receive<TestRequest>(u"keep");
  const auto drop = Receive<TestRequest>(u"drop");
  std::vector<std::u16string> offered;
  FListener.OnMessageQueueItemDelete.Assign([&](TtsCustomMessage& message, bool& allowed) {
    offered.push_back(static_cast<TestMessage&>(message).Text());
    allowed = static_cast<TestMessage&>(message).Text() == u"drop";
  });
  FListener.SetQueueEnabled(false);
  EXPECT_EQ(offered, (std::vector<std::u16string>{u"drop", u"keep"}));  // last to first
  EXPECT_EQ(drop->Returns(), 1);
  EXPECT_EQ(keep->Returns(), 0);
  EXPECT_TRUE(FListener.IsMessageQueued(&TestRequest::Class()));
  TtsCustomMessage* message = nullptr;
  EXPECT_FALSE(FListener.GetQueuedMessage(&TestRequest::Class(), message));  // the queue is off

  // Refusing everything leaves everything; switching off again does nothing.
  FListener.SetQueueEnabled(true);
  FListener.OnMessageQueueItemDelete.Assign(
      [](TtsCustomMessage&, bool& allowed) { allowed = false; });
  FListener.SetQueueEnabled(false);
  FListener.SetQueueEnabled(false);
  EXPECT_EQ(FListener.QueuedCount(), 1);
  EXPECT_EQ(keep->Returns(), 0);
}

// The walk copes with the event changing the queue. While the newest item "c" is refused,
// answering the oldest item "a" removes it, so "b" is offered next and "a" never. An offer that
// leaves allowed untouched removes its item, as "b" shows.
TEST_F(ListenerTest, ADeleteEventThatChangesTheQueueSeesEachItemOnce) {
  FListener.SetQueueEnabled(true);
  std::vector<std::shared_ptr<ResultSlot>> slots;
  for (const char16_t* text : {u"a", u"b", u"c"}) slots.push_back(Receive<TestRequest>(text));
  TtsCustomMessage* oldest = nullptr;
  ASSERT_TRUE(FListener.GetQueuedMessage(&TestRequest::Class(), oldest));
  std::vector<std::u16string> offered;
  FListener.OnMessageQueueItemDelete.Assign([&](TtsCustomMessage& message, bool& allowed) {
    offered.push_back(static_cast<TestMessage&>(message).Text());
    // The first offer (the newest item) is refused, and answers the oldest
    // item on the way, which shifts the queue under the walk.
    if (offered.size() == 1) {
      FListener.ReturnQueuedMessageResult(oldest);
      allowed = false;
    }
  });
  FListener.SetQueueEnabled(false);
  EXPECT_EQ(offered, (std::vector<std::u16string>{u"c", u"b"}));
  EXPECT_EQ(slots[0]->Returns(), 1);
  EXPECT_EQ(slots[1]->Returns(), 1);
  EXPECT_EQ(slots[2]->Returns(), 0);
  EXPECT_EQ(FListener.QueuedCount(), 1);
}

// Each way a queued send can end returns its result exactly once; a post
// never produces one.
enum class Ending { kAnswered, kExpired, kQueueOff, kListenerGone };

class QueuedResultIsReturnedOnce : public ::testing::TestWithParam<Ending> {};

// However the send ends, its result is returned exactly once, either within the block or when the
// listener is destroyed at its end. The notice never gets a result, and no message copy survives.
TEST_P(QueuedResultIsReturnedOnce, HoweverTheItemEnds) {
  RegisterTestMessages();
  std::uint32_t now = 5000;
  std::shared_ptr<ResultSlot> send, post;
  {
    InMemoryListener listener;
    listener.SetTickCountSource([&] { return now; });
    listener.SetQueueEnabled(true);
    send = listener.Receive(*Make<TestRequest>(u"send"));
    post = listener.Receive(*Make<TestNotice>(u"post"));
    TtsCustomMessage* handedOut = nullptr;
    ASSERT_TRUE(listener.GetQueuedMessage(&TestRequest::Class(), handedOut));
    switch (GetParam()) {
      case Ending::kAnswered:
        listener.ReturnQueuedMessageResult(handedOut);
        break;
      case Ending::kExpired:
        // 60001 ticks is one more than the lifetime cases below allow, and receiving another
        // message then sweeps the item away.
        now += 60001;
        listener.Receive(*Make<TestNotice>(u"trigger"));
        EXPECT_FALSE(listener.IsMessageQueued(handedOut));
        listener.ReturnQueuedMessageResult(handedOut);  // already gone: ignored
        break;
      case Ending::kQueueOff:
        listener.SetQueueEnabled(false);
        break;
      case Ending::kListenerGone:
        break;
    }
    // For kListenerGone the result only comes when the listener is destroyed, so it is checked
    // after the block.
    if (GetParam() != Ending::kListenerGone) {
      EXPECT_EQ(send->Returns(), 1);
    }
  }
  EXPECT_EQ(send->Returns(), 1);
  EXPECT_EQ(post->Returns(), 0);
  EXPECT_EQ(gLiveMessages.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Listener, QueuedResultIsReturnedOnce,
                         ::testing::Values(Ending::kAnswered, Ending::kExpired, Ending::kQueueOff,
                                           Ending::kListenerGone));

struct LifetimeCase {
  const char* name;
  std::uint32_t queuedAt;
  std::uint32_t elapsed;  // until the next sweep
  bool expired;
};

class QueueItemLifetime : public ::testing::TestWithParam<LifetimeCase> {};

// The age is now minus queuedAt in unsigned 32-bit arithmetic, so it stays right across the wrap.
// With queuedAt 0xFFFFFF00 and 0x200 elapsed, now is 0x100 and the age is 512 ticks, still young.
// An item expires only when its age exceeds 60000: exactly 60000 keeps it, 60001 ends it.
TEST_P(QueueItemLifetime, EndsOnlyWhenMoreThanTheTimeoutHasPassed) {
  RegisterTestMessages();
  const LifetimeCase& c = GetParam();
  std::uint32_t now = c.queuedAt;
  InMemoryListener listener;
  listener.SetTickCountSource([&] { return now; });
  listener.SetQueueEnabled(true);
  const auto slot = listener.Receive(*Make<TestRequest>(u"unanswered"));
  now = c.queuedAt + c.elapsed;  // wraps around modulo 2^32 where it must
  // Nothing happens until a sweep: a message is queued or a result returned.
  EXPECT_TRUE(listener.IsMessageQueued(&TestRequest::Class()));
  // Receiving is one of the events that sweeps; the check just above shows that nothing happens
  // without one.
  listener.Receive(*Make<TestRequest>(u"another"));
  TtsCustomMessage* another = nullptr;
  listener.GetQueuedMessage(&TestRequest::Class(), another);
  if (!c.expired) {
    EXPECT_EQ(slot->Returns(), 0);
    EXPECT_EQ(listener.QueuedCount(), 2);
    return;
  }
  ASSERT_EQ(slot->Returns(), 1);
  // Nobody answered: nothing changed, so the result carries no property.
  EXPECT_EQ(slot->Result(), (Bytes{0, 0, 0, 0}));
  // Only "another" remains.
  EXPECT_EQ(listener.QueuedCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Listener, QueueItemLifetime,
    ::testing::Values(LifetimeCase{"AtTheTimeout", 1000, 60000, false},
                      LifetimeCase{"JustAfter", 1000, 60001, true},
                      LifetimeCase{"AcrossTheWrapStillYoung", 0xFFFFFF00u, 0x200, false},
                      LifetimeCase{"AcrossTheWrapExpired", 0xFFFFFF00u, 60001, true}),
    [](const auto& param) { return std::string(param.param.name); });

// old is queued at 1000 and handed out, then placed back at 61001, and young is queued at 31000.
// Age counts from queuing, so old is 60001 ticks old and young only 30001. Returning young's
// result therefore sweeps old as well.
TEST_F(ListenerTest, ReturningAnotherResultSweepsExpiredItemsAndPlacingBackKeepsTheAge) {
  FListener.SetQueueEnabled(true);
  const auto old = Receive<TestRequest>(u"old");
  TtsCustomMessage* oldMessage = nullptr;
  ASSERT_TRUE(FListener.GetQueuedMessage(&TestRequest::Class(), oldMessage));
  FNow += 30000;
  const auto young = Receive<TestNotice>(u"young");
  FNow += 30001;
  FListener.PlaceMessageBackToQueue(oldMessage);  // does not restart its life
  TtsCustomMessage* youngMessage = nullptr;
  ASSERT_TRUE(FListener.GetQueuedMessage(&TestNotice::Class(), youngMessage));
  EXPECT_EQ(old->Returns(), 0);
  FListener.ReturnQueuedMessageResult(youngMessage);
  EXPECT_EQ(old->Returns(), 1);
  EXPECT_EQ(FListener.QueuedCount(), 0);
}

// With kMaxQueuedItems items queued, a further send is answered at once with its unchanged result,
// and a further post is dropped; neither is queued. Once the notices have expired, the next
// arrival sweeps them and finds room.
TEST_F(ListenerTest, AFloodBeyondTheCapIsAnsweredAtOnceUnchanged) {
  FListener.SetQueueEnabled(true);
  for (int i = 0; i < TtsCustomListener::kMaxQueuedItems; ++i) Receive<TestNotice>(u"n");
  const auto overflow = Receive<TestRequest>(u"too many");
  const auto overflowPost = Receive<TestNotice>(u"too many");
  EXPECT_EQ(FListener.QueuedCount(), TtsCustomListener::kMaxQueuedItems);
  EXPECT_EQ(gLiveMessages.load(), TtsCustomListener::kMaxQueuedItems);
  EXPECT_EQ(overflow->Returns(), 1);
  EXPECT_EQ(overflow->Result(), (Bytes{0, 0, 0, 0}));  // unchanged
  EXPECT_EQ(overflowPost->Returns(), 0);

  // Once items have expired there is room again.
  FNow += 60001;
  Receive<TestRequest>(u"room");
  EXPECT_EQ(FListener.QueuedCount(), 1);
}

// --- Tickets of requests answered by another party ---------------------------------

// A request that is always made at the same address, as a freed request's
// memory is often handed to the next one of its size: one at a time.
class PinnedRequest : public TestRequest {
 public:
  static const TtsCustomMessageClass& Class() noexcept {
    return MessageClassOf<PinnedRequest>(u"TPinnedRequest");
  }
  const TtsCustomMessageClass& ClassType() const noexcept override { return Class(); }

  // Hands out the one static buffer and throws bad_alloc while it is in use, so at most one
  // PinnedRequest lives at a time and each lives at the same address.
  static void* operator new(std::size_t size) {
    if (size > sizeof(storage) || inUse) throw std::bad_alloc();
    inUse = true;
    return storage;
  }
  // Only marks the buffer free; there is nothing to release.
  static void operator delete(void*) noexcept { inUse = false; }

 private:
  alignas(std::max_align_t) static inline unsigned char storage[512];
  static inline bool inUse = false;
};

// Receives a PinnedRequest, its data made by a plain request so that only the
// received copy takes the pinned memory.
std::shared_ptr<ResultSlot> ReceivePinned(InMemoryListener& listener, std::u16string_view text) {
  // The slot is made here, so the result of the pinned copy can be checked after it is freed.
  auto slot = std::make_shared<ResultSlot>();
  EXPECT_TRUE(listener.Receive(PinnedRequest::Class().ClassName,
                               testing::Serialize(*Make<TestRequest>(text)), slot));
  return slot;
}

// Tickets, not addresses, name a handed-out request. After the first request expires, the second
// takes its address but gets a new ticket. The late answer under the old ticket is refused, and
// only the current ticket reaches the second request.
TEST_F(ListenerTest, ALateAnswerToAnExpiredRequestMissesTheNextRequestAtItsAddress) {
  RegisterMessageClass(PinnedRequest::Class());
  FListener.SetQueueEnabled(true);
  const auto first = ReceivePinned(FListener, u"first");
  const TtsCustomMessage* firstAddress = nullptr;
  // Returns a nonzero ticket and shows the callback the handed-out message; the callback captures
  // its address.
  const std::uint32_t late = FListener.HandOutQueuedMessage(
      &PinnedRequest::Class(), [&](TtsCustomMessage& message) { firstAddress = &message; });
  ASSERT_NE(late, 0u);
  EXPECT_TRUE(FListener.IsHandedOut(late));

  // Nobody answers: the request's life ends (the next arrival sweeps it), its
  // sender gets the unchanged result, and its ticket names nothing any more.
  FNow += 60001;
  Receive<TestNotice>(u"sweep");
  EXPECT_EQ(first->Returns(), 1);
  EXPECT_FALSE(FListener.IsHandedOut(late));

  const auto second = ReceivePinned(FListener, u"second");
  const TtsCustomMessage* secondAddress = nullptr;
  const std::uint32_t current = FListener.HandOutQueuedMessage(
      &PinnedRequest::Class(), [&](TtsCustomMessage& message) { secondAddress = &message; });
  ASSERT_EQ(secondAddress, firstAddress);  // what the fixture is for
  EXPECT_NE(current, late);

  const auto answer = [](std::uint32_t value) {
    return
        [value](TtsCustomMessage& message) { static_cast<TestMessage&>(message).SetAnswer(value); };
  };
  EXPECT_FALSE(FListener.ReturnHandedOutMessageResult(late, &PinnedRequest::Class(), answer(666)));
  EXPECT_EQ(second->Returns(), 0);
  EXPECT_TRUE(FListener.IsHandedOut(current));
  EXPECT_TRUE(FListener.ReturnHandedOutMessageResult(current, &PinnedRequest::Class(), answer(7)));
  ASSERT_EQ(second->Returns(), 1);
  TestRequest result;
  testing::Deserialize(result, second->Result());
  EXPECT_EQ(result.Answer(), 7u);
}

// ReturnHandedOutMessageResult answers only if the ticket is still handed out and the expected
// class is the item's exact class or nullptr. Otherwise it returns false and sends nothing: an
// item placed back or already answered no longer matches its ticket.
TEST_F(ListenerTest, AnAnswerByTicketReachesOnlyAHandedOutRequestOfItsClass) {
  FListener.SetQueueEnabled(true);
  struct Case {
    const char* name;
    std::function<void(TtsCustomListener&, TtsCustomMessage*)>
        before;  // what happens to the request first
    const TtsCustomMessageClass* expected;
    bool answered;
  };
  const std::vector<Case> cases = {
      {"its own class", {}, &TestRequest::Class(), true},
      {"any class (the browser could not answer)", {}, nullptr, true},
      {"another class, even a descendant", {}, &TestDerivedRequest::Class(), false},
      {"placed back into the queue",
       [](TtsCustomListener& l, TtsCustomMessage* m) { l.PlaceMessageBackToQueue(m); },
       &TestRequest::Class(), false},
      {"answered already",
       [](TtsCustomListener& l, TtsCustomMessage* m) { l.ReturnQueuedMessageResult(m); },
       &TestRequest::Class(), false},
  };
  for (const Case& c : cases) {
    const auto slot = Receive<TestRequest>(u"request");
    TtsCustomMessage* message = nullptr;
    const std::uint32_t ticket = FListener.HandOutQueuedMessage(
        &TestRequest::Class(), [&](TtsCustomMessage& m) { message = &m; });
    ASSERT_NE(ticket, 0u) << c.name;
    if (c.before) c.before(FListener, message);
    const int returnsBefore = slot->Returns();
    EXPECT_EQ(FListener.ReturnHandedOutMessageResult(
                  ticket, c.expected,
                  [](TtsCustomMessage& m) { static_cast<TestMessage&>(m).SetAnswer(5); }),
              c.answered)
        << c.name;
    EXPECT_EQ(slot->Returns() - returnsBefore, c.answered ? 1 : 0) << c.name;
    // A refused answer leaves the request where it was; clear it for the next case.
    FListener.SetQueueEnabled(false);
    FListener.SetQueueEnabled(true);
  }
  // Ticket 0 never names an item.
  EXPECT_FALSE(FListener.ReturnHandedOutMessageResult(0, nullptr, {}));
  // 0 also means that nothing was handed out.
  EXPECT_EQ(FListener.HandOutQueuedMessage(&TestRequest::Class(), {}), 0u);  // none queued
}

// Nothing else arrives: the answering party's next look retires the request
// it never answered, with its result returned once.
TEST_F(ListenerTest, AHandOutRetiresExpiredRequestsWithoutOtherTraffic) {
  // HandOutQueuedMessage sweeps before it looks, even for a class with nothing queued. At 60000
  // ticks the request stays; at 60001 it is retired, its result is returned and its ticket no
  // longer names it.
  FListener.SetQueueEnabled(true);
  const auto unanswered = Receive<TestRequest>(u"never answered");
  const std::uint32_t ticket = FListener.HandOutQueuedMessage(&TestRequest::Class(), {});
  ASSERT_NE(ticket, 0u);
  FNow += 60000;
  EXPECT_EQ(FListener.HandOutQueuedMessage(&TestNotice::Class(), {}), 0u);
  EXPECT_EQ(FListener.QueuedCount(), 1);  // not yet at its end
  FNow += 1;
  EXPECT_EQ(FListener.HandOutQueuedMessage(&TestNotice::Class(), {}), 0u);
  EXPECT_EQ(FListener.QueuedCount(), 0);
  EXPECT_EQ(unanswered->Returns(), 1);
  EXPECT_EQ(gLiveMessages.load(), 0);
  EXPECT_FALSE(FListener.IsHandedOut(ticket));
}

TEST_F(ListenerTest, TicketsOfQueuedItemsDiffer) {
  // Twenty handed-out items get twenty distinct tickets, all still valid; the loop stops at the 0
  // returned once no item is left to hand out.
  FListener.SetQueueEnabled(true);
  std::vector<std::shared_ptr<ResultSlot>> slots;
  for (int i = 0; i < 20; ++i) slots.push_back(Receive<TestRequest>(u"r"));
  std::vector<std::uint32_t> tickets;
  while (const std::uint32_t ticket = FListener.HandOutQueuedMessage(&TestRequest::Class(), {}))
    tickets.push_back(ticket);
  ASSERT_EQ(tickets.size(), 20u);
  std::sort(tickets.begin(), tickets.end());
  EXPECT_EQ(std::adjacent_find(tickets.begin(), tickets.end()), tickets.end());
  for (const std::uint32_t ticket : tickets) EXPECT_TRUE(FListener.IsHandedOut(ticket));
}

// --- Two threads ------------------------------------------------------------------

// Senders on their own threads dispatch requests nobody subscribed to; the
// main thread answers them from the queue, as the host's browser channel and
// window loop share a listener.
TEST(InMemoryTransport, RequestsFromOtherThreadsAreAnsweredThroughTheQueue) {
  RegisterTestMessages();
  InMemoryListener listener;
  listener.SetQueueEnabled(true);
  constexpr int kSenders = 2;
  constexpr int kRequests = 100;
  std::atomic<int> answered{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      // Each sender has its own dispatcher over the shared listener. With no subscriber, each
      // request lands in the queue, and Dispatch returns only once the request has been answered.
      InMemoryDispatcher dispatcher(listener);
      for (int i = 0; i < kRequests; ++i) {
        TestRequest request;
        // A one-character text naming the sender: 'a' for sender 0, 'b' for sender 1.
        request.SetText(std::u16string(1, static_cast<char16_t>(u'a' + s)));
        // Request i of sender s must come back with s * 1000 + i + 1.
        if (!dispatcher.Dispatch(&request) ||
            request.Answer() != static_cast<std::uint32_t>(s * 1000 + i + 1))
          ++failures;
        ++answered;
      }
    });
  }
  std::vector<int> next(kSenders, 0);
  // The main thread polls the queue, yielding when it is empty, until every request has been
  // answered.
  while (answered.load() < kSenders * kRequests) {
    TtsCustomMessage* message = nullptr;
    if (!listener.GetQueuedMessage(&TestRequest::Class(), message)) {
      std::this_thread::yield();
      continue;
    }
    auto& request = static_cast<TestRequest&>(*message);
    const int s = request.Text()[0] - u'a';
    // Counts per sender; a sender sends one request at a time, so the count matches its loop
    // index. Sender 1's third request gets 1003, which equals 1 * 1000 + 2 + 1.
    request.SetAnswer(static_cast<std::uint32_t>(s * 1000 + ++next[static_cast<std::size_t>(s)]));
    listener.ReturnQueuedMessageResult(message);
  }
  for (auto& sender : senders) sender.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(listener.ReturnCalls.load(), kSenders * kRequests);
  EXPECT_EQ(listener.QueuedCount(), 0);
}

// Runs `work` on another thread while the caller still holds the listener's
// lock, and tells whether it finished meanwhile; then lets it finish.
class BlockedWork {
 public:
  explicit BlockedWork(std::function<void()> work)
      : FThread([this, work = std::move(work)] {
          work();
          FDone = true;
        }) {}
  // Joins here if Join was not called.
  ~BlockedWork() {
    if (FThread.joinable()) FThread.join();
  }
  // Sleeps for wait and reports whether the work finished meanwhile; false means it stayed blocked
  // at least that long.
  bool FinishedWithin(std::chrono::milliseconds wait) {
    std::this_thread::sleep_for(wait);
    return FDone.load();
  }
  void Join() { FThread.join(); }

 private:
  std::atomic<bool> FDone{false};
  std::thread FThread;
};

// The answer callback runs under the listener's lock. A Receive on another thread, which would
// sweep the expired item, stays blocked until the answer is written and the result returned, even
// though the callback then throws.
TEST_F(ListenerTest, AReplyIsWrittenAndReturnedBeforeASweepOnAnotherThreadCanFreeIt) {
  FListener.SetQueueEnabled(true);
  const auto slot = Receive<TestRequest>(u"question");
  TtsCustomMessage* handedOut = nullptr;
  ASSERT_TRUE(FListener.UseQueuedMessage(&TestRequest::Class(), [&](TtsCustomMessage& message) {
    handedOut = &message;
    EXPECT_EQ(static_cast<TestMessage&>(message).Text(), u"question");
  }));
  FNow += 60001;  // its life has ended: the next sweep removes it
  std::unique_ptr<BlockedWork> receiving;
  // The reply fails after writing its answer: the result is returned all the
  // same, then the error goes on to the caller.
  EXPECT_THROW(FListener.ReturnQueuedMessageResult(
                   handedOut,
                   [&](TtsCustomMessage& message) {
                     receiving =
                         std::make_unique<BlockedWork>([&] { Receive<TestNotice>(u"sweeps"); });
                     EXPECT_FALSE(receiving->FinishedWithin(std::chrono::milliseconds(50)));
                     static_cast<TestMessage&>(message).SetAnswer(5);
                     throw std::runtime_error("reply failed after writing");
                   }),
               std::runtime_error);
  receiving->Join();
  EXPECT_EQ(slot->Returns(), 1);
  TestRequest result;
  testing::Deserialize(result, slot->Result());
  EXPECT_EQ(result.Answer(), 5u);
  // The item is gone after its result was returned, so a second reply returns false without
  // calling its callback.
  EXPECT_FALSE(FListener.ReturnQueuedMessageResult(handedOut, [](TtsCustomMessage&) { FAIL(); }));
}

// UseQueuedMessage runs its callback under the listener's lock, so SetQueueEnabled(false) from
// another thread waits for it. Once released, it removes the item and returns the send's result.
TEST_F(ListenerTest, SwitchingTheQueueOffWaitsForTheLock) {
  FListener.SetQueueEnabled(true);
  const auto slot = Receive<TestRequest>(u"queued");
  std::unique_ptr<BlockedWork> switching;
  ASSERT_TRUE(FListener.UseQueuedMessage(&TestRequest::Class(), [&](TtsCustomMessage&) {
    switching = std::make_unique<BlockedWork>([&] { FListener.SetQueueEnabled(false); });
    EXPECT_FALSE(switching->FinishedWithin(std::chrono::milliseconds(50)));
    EXPECT_EQ(slot->Returns(), 0);
  }));
  switching->Join();
  EXPECT_EQ(slot->Returns(), 1);
  EXPECT_FALSE(FListener.QueueEnabled());
}

// A post dispatched through the in-memory pair reaches its subscribed handler, and Dispatch
// returns true without any result being returned.
TEST(InMemoryTransport, APostIsDeliveredToItsHandlerWithoutAResult) {
  RegisterTestMessages();
  InMemoryListener listener;
  std::u16string seenText;
  struct Handler {
    std::u16string* seen;
    void OnNotice(TtsCustomMessage& message) { *seen = static_cast<TestMessage&>(message).Text(); }
  } handler{&seenText};
  listener.Subscribe(&TestNotice::Class(), TtsMsgReceivedEvent::Of<&Handler::OnNotice>(&handler));
  InMemoryDispatcher dispatcher(listener);
  auto notice = Make<TestNotice>(u"posted");
  EXPECT_TRUE(dispatcher.Dispatch(notice.get()));
  EXPECT_EQ(seenText, u"posted");
  EXPECT_EQ(listener.ReturnCalls.load(), 0);
}

}  // namespace
}  // namespace nx
