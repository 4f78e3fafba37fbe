#pragma once
// The named blocks and events of one link (PeerLink::Objects on POSIX): files
// and FIFOs of its private directory, and the table of this process's handles
// to them.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/SharedMemory.h"
#include "platform/posix/PrivateDirectory.h"

namespace nx::platform::posix {

class NamedObjects final : public SharedObjects {
 public:
  // Keeps `directory` while it lives (also after the link, for the handles
  // still open). Removes what crashed processes left there.
  explicit NamedObjects(std::shared_ptr<const PrivateDirectory> directory);
  // Handles still open stay open (their objects are held until the process
  // ends); their owners keep this object until they close them.
  ~NamedObjects() override = default;

  ErrorOr<Mapping> OpenBlock(const MappingRequest& request) override;
  ErrorOr<MappingHandle> DuplicateBlock(MappingHandle mapping, bool lowIntegrity) override;
  void CloseBlock(MappingHandle mapping) noexcept override;
  ErrorOr<EventHandle> OpenNamedEvent(std::u16string_view name) override;
  void CloseEvent(EventHandle event) noexcept override;

 private:
  // Opens (or makes, with `size` and zero bytes, unless `existingOnly`) the
  // object file `entry`. Sets `existed` when somebody held it already.
  ErrorOr<int> Open(const std::string& entry, bool fifo, std::uint32_t size, bool& existed,
                    bool existingOnly);
  // Closes a handle; the process's last one lets go of the object, and the
  // last holder of all removes the file. Not a named object's: just closed.
  void Close(int handle) noexcept;
  void SweepStale();
  ErrorOr<UniqueFd> OpenEntry(const std::string& entry, bool fifo) const;
  ErrorOr<UniqueFd> MakeEntry(const std::string& entry, bool fifo, std::uint32_t size) const;
  ErrorOr<void> Reserve(const std::string& entry, int fd, std::uint64_t size) const;
  ErrorOr<void> ReserveWhole(const std::string& entry, int fd) const;
  bool StillNamed(const std::string& entry, int fd) const noexcept;
  void RemoveIfNamed(const std::string& entry, int fd) const noexcept;
  ErrorOr<int> Remember(UniqueFd fd, const std::string& entry);
  // A new descriptor of the description through which this process holds
  // `entry`; -1 when it holds none.
  ErrorOr<int> DuplicateHeld(const std::string& entry);
  ErrorOr<int> DuplicateLocked(int handle, const std::string& entry);

  const std::shared_ptr<const PrivateDirectory> FKeptDirectory;
  const PrivateDirectory& FDirectory;
  std::mutex FMutex;
  std::map<int, std::string> FNames;  // handle -> entry, for the named objects
  // entry -> this process's handles to it, all descriptors of the one open
  // file description whose shared lock holds the object for the process.
  std::map<std::string, std::vector<int>> FHeld;
};

}  // namespace nx::platform::posix
