#pragma once
// The wire bytes of the messages the host exchanges with the password manager,
// made with chosen values. tests/messages/data/wire.txt holds them as the
// generator (nxMessageWire) printed them; every backend checks itself against
// that file.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "transport/hCustomTransportSystem.h"

namespace nx::testing {

using WireBytes = std::vector<std::uint8_t>;

// The class name, then the modified properties: what goes into a block.
WireBytes MessageBytes(TtsCustomMessage& message);
// The modified properties only: what a result block carries.
WireBytes ResultBytes(TtsCustomMessage& message);

// Recreates a message from a class name and container as a receiver does:
// the class looked up ignoring case, an unknown one refused with the
// receiver's error text.
std::unique_ptr<TtsCustomMessage> DecodeMessage(const WireBytes& bytes);

std::string ToHex(const WireBytes& bytes);
WireBytes FromHex(const std::string& hex);

// Named cases, in a fixed order: "<Class>" for a message as it is sent,
// "<Class>.<variant>" for another form, "<Class>.reply" for the result the
// host reads back, "<Class>.answer" for the result the host returns.
// Needs the security framework (secure strings).
std::vector<std::pair<std::string, WireBytes>> ComputeMessageWire();
// "name hex" lines; blank lines and lines starting with '#' are skipped.
std::vector<std::pair<std::string, WireBytes>> ParseMessageWire(const std::string& text);

}  // namespace nx::testing
