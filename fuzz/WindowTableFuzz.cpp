// Writes input bytes into the POSIX window table, as any process of the user
// can write it (the table is a file of the private directory that every
// process maps), and runs everything that reads it: the registry's lookups
// and snapshot, the window facts of the platform layer, the enumerations (the
// child walk must end on a loop of parent links), message registration with a
// damaged name list, window creation under a parent the table names, and the
// browser window search of the action handler with its rectangle arithmetic.
// Entries must be held to their arrays' bounds; nothing may crash, hang or
// overflow.
//
// The input is a list of records; a record's first byte says what it is
// (low two bits) and how (the next two):
//   0  the header: generation (4), sequence (8), foreground (4), message count (4);
//   1  a slot: index (2), then the slot's bytes; bit 2 makes this process its
//      owner (so it counts as live), bit 3 makes its handle point at its own
//      slot;
//   2  a message name: index (2), then the entry's bytes;
//   3  a handle to look up (4).
// The table's lock and its ready mark are never written: a process that
// breaks the lock is a different matter (the lock is waited on for 2 s).
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "NullActionHandler.h"
#include "PrivateRuntime.h"
#include "platform/Windows.h"
#include "platform/posix/PrivateDirectory.h"
#include "platform/posix/WindowRegistry.h"
#include "platform/posix/WindowTable.h"

namespace {

using namespace nx;
using namespace nx::platform::posix;
using nx::platform::ProcessId;
using nx::platform::ThreadId;
using nx::platform::WindowHandle;

// The browser window search over the system's own windows, opened up.
class Searcher : public test::NullActionHandler {
 public:
  WindowHandle Find(const WideString& title, const TRect& rect) {
    return FindBrowserWindow(title, rect);
  }
  void ToScreen(WindowHandle window, TRect& rect) { BrowserToScreenRect(window, rect); }
};

struct Setup {
  Setup() {
    WindowRegistry& registry = WindowRegistry::Instance();
    (void)registry;
    nx::platform::ErrorOr<UniqueFd> opened =
        PrivateDirectory::Instance().OpenOwnFile(kTableFileName);
    if (!opened) __builtin_trap();
    const UniqueFd file = opened.ReleaseValue();
    void* memory = ::mmap(nullptr, sizeof(WindowRegistry::Layout), PROT_READ | PROT_WRITE,
                          MAP_SHARED, file.Get(), 0);
    if (memory == MAP_FAILED) __builtin_trap();
    table = static_cast<WindowRegistry::Layout*>(memory);
    ownStart = ProcessStartTime(static_cast<ProcessId>(::getpid()));
  }
  WindowRegistry::Layout* table = nullptr;
  std::uint64_t ownStart = 0;
  Searcher searcher;
};

// Empties what the records wrote, leaving the lock and the ready mark.
void ClearTable(WindowRegistry::Layout& table) {
  table.generation = 0;
  table.sequence = 0;
  table.foreground.store(0);
  table.messageCount = 0;
  std::memset(static_cast<void*>(table.messages), 0, sizeof(table.messages));
  std::memset(static_cast<void*>(table.slots), 0, sizeof(table.slots));
}

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : FData(data), FSize(size) {}
  bool Take(void* to, std::size_t count) {
    if (FSize - FAt < count) return false;
    std::memcpy(to, FData + FAt, count);
    FAt += count;
    return true;
  }
  bool AtEnd() const { return FAt == FSize; }

 private:
  const std::uint8_t* FData;
  std::size_t FSize;
  std::size_t FAt = 0;
};

void Visit(WindowHandle window, std::vector<WindowHandle>& handles) {
  if (std::find(handles.begin(), handles.end(), window) == handles.end()) handles.push_back(window);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UsePrivateRuntimeDirectory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup setup;
  WindowRegistry::Layout& table = *setup.table;
  WindowRegistry& registry = WindowRegistry::Instance();
  std::vector<WindowHandle> handles;
  Reader input(data, size);
  while (!input.AtEnd()) {
    std::uint8_t tag = 0;
    input.Take(&tag, 1);
    std::uint16_t index = 0;
    if ((tag & 3) == 0) {
      std::uint32_t generation, foreground, count;
      std::uint64_t sequence;
      if (!input.Take(&generation, 4) || !input.Take(&sequence, 8) || !input.Take(&foreground, 4) ||
          !input.Take(&count, 4))
        break;
      table.generation = generation;
      table.sequence = sequence;
      table.foreground.store(foreground);
      table.messageCount = count;
      Visit(foreground, handles);
    } else if ((tag & 3) == 1) {
      Slot slot;
      if (!input.Take(&index, 2) || !input.Take(&slot, sizeof slot)) break;
      index %= kSlots;
      if (tag & 4) {
        slot.process = static_cast<std::uint32_t>(::getpid());
        slot.processStart = setup.ownStart;
      }
      if (tag & 8) slot.handle.store((slot.handle.load() & ~(kSlots - 1)) | index | kSlots);
      std::memcpy(static_cast<void*>(&table.slots[index]), &slot, sizeof slot);
      Visit(slot.handle.load(), handles);
      Visit(slot.parent, handles);
    } else if ((tag & 3) == 2) {
      MessageName name;
      if (!input.Take(&index, 2) || !input.Take(&name, sizeof name)) break;
      std::memcpy(&table.messages[index % kMessageNames], &name, sizeof name);
    } else {
      std::uint32_t handle;
      if (!input.Take(&handle, 4)) break;
      Visit(handle, handles);
    }
  }

  for (const WindowFacts& facts : registry.Snapshot()) {
    if (facts.className.size() > kClassChars || facts.text.size() > kTextChars) __builtin_trap();
  }
  for (const WindowHandle window : handles) {
    WindowFacts facts;
    if (registry.Find(window, facts) &&
        (facts.className.size() > kClassChars || facts.text.size() > kTextChars))
      __builtin_trap();
    ProcessId process;
    ThreadId thread;
    (void)registry.Owner(window, process, thread);
    (void)registry.IsHung(window);
    (void)platform::WindowClassName(window);
    (void)platform::WindowText(window, 0);
    (void)platform::IsWindowVisibleHandle(window);
    TRect rect;
    (void)platform::WindowRectangle(window, rect);
    platform::WindowInformation information;
    (void)platform::GetWindowInformation(window, information);
    (void)platform::WindowThreadProcess(window, &process);
    std::size_t children = 0;
    platform::EnumerateChildWindows(window, [&](WindowHandle) { return ++children <= kSlots; });
    if (children > kSlots) __builtin_trap();  // a window visited twice: the walk loops
  }
  std::size_t topLevel = 0;
  platform::EnumerateTopLevelWindows([&](WindowHandle) { return ++topLevel <= kSlots; });
  (void)platform::ForegroundWindowHandle();
  const std::uint32_t message = platform::RegisterMessageName(u"nxFuzzMessage");
  if (message != 0 && (message < kFirstMessage || message >= kFirstMessage + kMessageNames))
    __builtin_trap();

  // The browser window search: an exact description of the first window,
  // then one of nothing in particular; and the page's screen rectangle.
  const std::vector<WindowFacts> windows = registry.Snapshot();
  for (const bool exact : {true, false}) {
    const TRect rect = exact && !windows.empty() ? windows.front().rect : TRect{0, 0, 800, 600};
    const WideString title(exact && !windows.empty() ? std::u16string_view(windows.front().text)
                                                     : u"Tab");
    const WindowHandle found = setup.searcher.Find(title, rect);
    TRect page{1, 2, 3, 4};
    setup.searcher.ToScreen(found, page);
  }

  // A window made under a parent the table names, then destroyed.
  platform::WindowAttributes description;
  description.parent = handles.empty() ? 0 : handles.front();
  const WindowHandle made = platform::CreateWindowFor(
      description,
      [](WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t) { return std::intptr_t{0}; });
  if (made != 0) platform::DestroyOwnWindow(made);

  ClearTable(table);
  return 0;
}
