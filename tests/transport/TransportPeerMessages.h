/*
 * Defines the messages the transport tests and their peer process exchange, all built on
 * PeerMessage's three named properties (Text, Answer, Untouched). The subclasses differ only in
 * their class name, their dispatch method and whether they send without blocking, and the peer's
 * behaviour is chosen by class: handled, queued or printed. A process must call
 * RegisterPeerMessages before receiving, so that the class names on the wire resolve to these
 * classes. PeerUnknownRequest is left out of that function, so a process that only calls it cannot
 * resolve that class.
 */
#pragma once
// The messages the transport tests exchange with their peer process.
#include <cstdint>
#include <memory>

#include "transport/hCustomTransportSystem.h"
#include "transport/hTransportSystemProperties.h"

namespace nx::testing {

class PeerMessage : public TtsCustomMessage {
 public:
  // The properties are added by name, and the accessors below find them by the same names, so
  // renaming one here breaks its getter and setter.
  PeerMessage() {
    FProperties.Add(std::make_unique<TtsStringProperty>(WideString(u"Text")));
    FProperties.Add(std::make_unique<TtsDWORDProperty>(WideString(u"Answer")));
    FProperties.Add(std::make_unique<TtsStringProperty>(WideString(u"Untouched")));
  }
  // Lets a test shorten how long the sender waits for a result: 10000 by default, and set to 300
  // where a late answer must fail the send.
  std::uint32_t SendTimeout() const override { return FSendTimeout; }
  void SetSendTimeout(std::uint32_t value) noexcept { FSendTimeout = value; }

  WideString Text() const { return Property<TtsStringProperty>(u"Text").Value(); }
  void SetText(std::u16string_view text) { Property<TtsStringProperty>(u"Text").SetValue(text); }
  std::uint32_t Answer() const { return Property<TtsDWORDProperty>(u"Answer").Value(); }
  void SetAnswer(std::uint32_t answer) { Property<TtsDWORDProperty>(u"Answer").SetValue(answer); }
  WideString Untouched() const { return Property<TtsStringProperty>(u"Untouched").Value(); }
  void SetUntouched(std::u16string_view text) {
    Property<TtsStringProperty>(u"Untouched").SetValue(text);
  }

 private:
  template <typename Type>
  Type& Property(std::u16string_view name) const {
    // The lookup is cast without a check, so the name must be one added in the constructor, with
    // the class given here.
    return *static_cast<Type*>(FProperties.GetProperty(name));
  }
  std::uint32_t FSendTimeout = 10000;
};

// Answered by a handler: Answer := length of Text + 1000 ("raise" raises).
class PeerRequest : public PeerMessage {
 public:
  static const TtsCustomMessageClass& Class() noexcept {
    return MessageClassOf<PeerRequest>(u"TPeerRequest");
  }
  const TtsCustomMessageClass& ClassType() const noexcept override { return Class(); }
  TtsDispatchMethod DispatchMethod() const override { return TtsDispatchMethod::tdmSend; }
};

// The same, sent without blocking.
class PeerNonBlockingRequest : public PeerMessage {
 public:
  static const TtsCustomMessageClass& Class() noexcept {
    return MessageClassOf<PeerNonBlockingRequest>(u"TPeerNonBlockingRequest");
  }
  const TtsCustomMessageClass& ClassType() const noexcept override { return Class(); }
  TtsDispatchMethod DispatchMethod() const override { return TtsDispatchMethod::tdmSend; }
  bool SendNonBlocking() const override { return true; }
};

// No handler: queued, and answered by the peer's main loop after Answer ms
// (Answer := 7).
class PeerQueuedRequest : public PeerMessage {
 public:
  static const TtsCustomMessageClass& Class() noexcept {
    return MessageClassOf<PeerQueuedRequest>(u"TPeerQueuedRequest");
  }
  const TtsCustomMessageClass& ClassType() const noexcept override { return Class(); }
  TtsDispatchMethod DispatchMethod() const override { return TtsDispatchMethod::tdmSend; }
};

// The non-blocking form of the queued request.
class PeerQueuedNonBlockingRequest : public PeerQueuedRequest {
 public:
  static const TtsCustomMessageClass& Class() noexcept {
    return MessageClassOf<PeerQueuedNonBlockingRequest>(u"TPeerQueuedNonBlockingRequest");
  }
  const TtsCustomMessageClass& ClassType() const noexcept override { return Class(); }
  // This class inherits tdmSend from PeerQueuedRequest and adds only the non-blocking flag, so the
  // peer's main loop answers both queued classes the same way.
  bool SendNonBlocking() const override { return true; }
};

// Posted; the peer prints "notice <Text>".
class PeerNotice : public PeerMessage {
 public:
  static const TtsCustomMessageClass& Class() noexcept {
    return MessageClassOf<PeerNotice>(u"TPeerNotice");
  }
  const TtsCustomMessageClass& ClassType() const noexcept override { return Class(); }
  // A post carries no result back; the peer only prints its Text.
  TtsDispatchMethod DispatchMethod() const override { return TtsDispatchMethod::tdmPost; }
};

// Known to the sender only: the receiver does not know this class.
class PeerUnknownRequest : public PeerMessage {
 public:
  static const TtsCustomMessageClass& Class() noexcept {
    return MessageClassOf<PeerUnknownRequest>(u"TPeerUnknownRequest");
  }
  const TtsCustomMessageClass& ClassType() const noexcept override { return Class(); }
  TtsDispatchMethod DispatchMethod() const override { return TtsDispatchMethod::tdmSend; }
};

// This registers every class above except PeerUnknownRequest. Both the peer and the test fixtures
// call it before any message arrives.
inline void RegisterPeerMessages() {
  RegisterMessageClass(PeerRequest::Class());
  RegisterMessageClass(PeerNonBlockingRequest::Class());
  RegisterMessageClass(PeerQueuedRequest::Class());
  RegisterMessageClass(PeerQueuedNonBlockingRequest::Class());
  RegisterMessageClass(PeerNotice::Class());
}

}  // namespace nx::testing
