#pragma once
// The names under which a process finds what travels with window messages
// (arena blocks, result events): its own, and those that came from peers.
// Received entries are bounded in number, and one that nobody took within
// its lifetime is let go of, oldest first. Not locked: its owner's lock
// guards it.
//
// Entry: `name` (std::string), `own` (bool), `expires` (milliseconds).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace nx::platform::posix {

template <typename Entry>
class NameTable {
 public:
  bool Empty() const noexcept { return FByName.empty(); }
  std::size_t ReceivedCount() const noexcept { return FReceived; }

  std::shared_ptr<Entry> Find(std::string_view name) const {
    const auto found = FByName.find(std::string(name));
    return found == FByName.end() ? nullptr : found->second;
  }

  // Enters one of this process's own; false when the name is taken.
  bool AddOwn(const std::shared_ptr<Entry>& entry) {
    return FByName.emplace(entry->name, entry).second;
  }

  // Enters one that came from a peer; why it was refused, or empty.
  std::u16string_view AddReceived(const std::shared_ptr<Entry>& entry, std::size_t limit) {
    if (FReceived >= limit) return u"too many held: refused";
    // Taken by one of this process's own, or by one received earlier.
    if (!FByName.emplace(entry->name, entry).second) return u"its name is in use: refused";
    ++FReceived;
    FReceivedOrder.push_back(entry);
    return {};
  }

  // Removes the entry when its name still names it; true when it did.
  bool Remove(const std::shared_ptr<Entry>& entry) {
    const auto named = FByName.find(entry->name);
    if (named == FByName.end() || named->second != entry) return false;
    FByName.erase(named);
    if (!entry->own) --FReceived;
    return true;
  }

  // Removes the received entries due by `now` that are not `taken`, and
  // calls `expired` for each; how many.
  template <typename Taken, typename Expired>
  std::size_t Expire(std::uint64_t now, Taken taken, Expired expired) {
    std::size_t count = 0;
    while (!FReceivedOrder.empty()) {
      const std::shared_ptr<Entry> entry = FReceivedOrder.front().lock();
      if (entry && !taken(*entry) && entry->expires > now) break;
      FReceivedOrder.pop_front();
      // Gone already, or taken: its holder lets go of it.
      if (!entry || taken(*entry)) continue;
      if (Remove(entry)) {
        expired(*entry);
        ++count;
      }
    }
    return count;
  }

 private:
  std::unordered_map<std::string, std::shared_ptr<Entry>> FByName;
  std::deque<std::weak_ptr<Entry>> FReceivedOrder;
  std::size_t FReceived = 0;
};

}  // namespace nx::platform::posix
