/*
 * Gives the rest of the program Win32 shared memory and events as plain integer handles, with 0
 * standing for none or failure. Named or file-backed mappings are created or opened, mapped whole,
 * duplicated, labelled and closed; named events are signalled and waited on; files are opened for
 * mapping. Mapping handles are narrowed to 32 bits on the way out, and each function checks for 0
 * before it touches the system. SessionObjects puts the mapping and event functions behind
 * SharedObjects and turns a 0 handle into a SystemError carrying the last system error.
 */
#include "platform/SharedMemory.h"

#include <windows.h>
#include <objbase.h>
#include <aclapi.h>

#include <cstring>
#include <string>

#include "platform/Diagnostics.h"
#include "platform/win32/Integrity.h"
#include "platform/win32/NamedObjects.h"
#include "platform/win32/Wide.h"

namespace nx::platform {
namespace {

HANDLE ToHandle(std::uintptr_t value) { return reinterpret_cast<HANDLE>(value); }

// Kernel handles of a process are small multiples of four: they fit the
// 32 bits the transport's headers give them.
MappingHandle ToMappingHandle(HANDLE handle) {
  const auto value = reinterpret_cast<std::uintptr_t>(handle);
  // A handle above 32 bits cannot be carried, so it is closed here and 0 returned, which the
  // functions below treat as no handle.
  if (value > 0xFFFFFFFFu) {
    ::CloseHandle(handle);
    return 0;
  }
  return static_cast<MappingHandle>(value);
}

}  // namespace

bool HasIntegrityLevels() noexcept {
  // Every system this build runs on is Windows 6.0 or later; the version is
  // asked all the same, as older ones have no labels.
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof(version);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!::GetVersionExW(&version)) return false;
#pragma GCC diagnostic pop
  // Only the NT line from major version 6 on counts: 6.1 and 10.0 pass, 5.1 fails.
  return version.dwPlatformId == VER_PLATFORM_WIN32_NT && version.dwMajorVersion >= 6;
}

Mapping CreateOrOpenMapping(const MappingRequest& request) noexcept {
  try {
    const std::wstring name = ToWide(request.name);
    // kInvalidFileHandle asks for a block backed by the paging file, any other value for one
    // backed by that open file.
    const HANDLE file = request.file == kInvalidFileHandle ? INVALID_HANDLE_VALUE
                                                           : reinterpret_cast<HANDLE>(request.file);
    // An empty name makes an unnamed block, which no other process can open by name.
    const HANDLE handle =
        ::CreateFileMappingW(file, nullptr, request.readWrite ? PAGE_READWRITE : PAGE_READONLY, 0,
                             request.size, name.empty() ? nullptr : name.c_str());
    // The last error is read straight after the call, before anything can overwrite it;
    // ERROR_ALREADY_EXISTS with a handle means an existing block of that name was opened.
    const bool existed = handle != nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS;
    if (handle == nullptr) return {};
    // For an unnamed block existingOnly has no effect; for a named one the error code is set so
    // that a caller reading the last error, as SessionObjects does, reports a missing block.
    if (request.existingOnly && !name.empty() && !existed) {
      // Made just now: nobody else's block of that name exists.
      ::CloseHandle(handle);
      ::SetLastError(ERROR_FILE_NOT_FOUND);
      return {};
    }
    if (request.lowIntegrity) SetLowIntegrityLabelOn(ToMappingHandle(handle));
    return {ToMappingHandle(handle), existed};
  } catch (...) {
    // Exceptions, such as a failed allocation while converting the name, end here with an empty
    // Mapping.
    RecordCurrentError(u"opening a shared block");
    return {};
  }
}

ErrorOr<bool> ReadExistingMapping(std::u16string_view name, std::size_t offset, void* bytes,
                                  std::size_t size) {
  const std::wstring wideName = ToWide(name);
  // Opened, never made: a name nobody holds is no block.
  const HANDLE handle = ::OpenFileMappingW(FILE_MAP_READ, FALSE, wideName.c_str());
  if (handle == nullptr) {
    const DWORD error = ::GetLastError();
    // A missing name is an ordinary false, not an error; any other failure is returned along with
    // the name.
    if (error == ERROR_FILE_NOT_FOUND) return false;
    return SystemError{error, u"OpenFileMappingW", std::u16string(name)};
  }
  // A handle that cannot be narrowed becomes 0, which MapWholeMapping turns into an empty view, so
  // the read is false.
  const MappingHandle mapping = ToMappingHandle(handle);
  const MappedView view = MapWholeMapping(mapping, false);
  bool read = false;
  // The checks cannot overflow: with a 4096-byte view, offset 4000 and size 200 fail, since 200 >
  // 4096 - 4000 = 96.
  if (view.memory != nullptr && offset <= view.size && size <= view.size - offset)
    read = ReadMappedSafely(view.memory + offset, bytes, size);
  UnmapMapping(view);
  CloseMapping(mapping);
  // The view and handle are released whether or not the bytes were copied.
  return read;
}

MappedView MapWholeMapping(MappingHandle mapping, bool readWrite) noexcept {
  if (mapping == 0) return {};
  // Offsets and length 0 map the whole object from its start.
  void* memory =
      ::MapViewOfFile(ToHandle(mapping), readWrite ? FILE_MAP_ALL_ACCESS : FILE_MAP_READ, 0, 0, 0);
  if (memory == nullptr) return {};
  // The view's extent is what can be touched, whatever size a message claims.
  MEMORY_BASIC_INFORMATION region{};
  if (::VirtualQuery(memory, &region, sizeof(region)) == 0) {
    ::UnmapViewOfFile(memory);
    return {};
  }
  // RegionSize is counted in whole pages from the view's start, so it can exceed the size the
  // block was made with.
  return {static_cast<std::byte*>(memory), region.RegionSize};
}

void UnmapMapping(const MappedView& view) noexcept {
  if (view.memory != nullptr) ::UnmapViewOfFile(view.memory);
}

void CloseMapping(MappingHandle mapping) noexcept {
  if (mapping != 0) ::CloseHandle(ToHandle(mapping));
}

MappingHandle DuplicateMapping(MappingHandle mapping, bool lowIntegrity) noexcept {
  if (mapping == 0) return 0;
  HANDLE clone = nullptr;
  // The clone is a second handle in this same process, with the same access and not inheritable,
  // and must be closed on its own.
  if (!::DuplicateHandle(::GetCurrentProcess(), ToHandle(mapping), ::GetCurrentProcess(), &clone, 0,
                         FALSE, DUPLICATE_SAME_ACCESS)) {
    return 0;
  }
  if (lowIntegrity) SetLowIntegrityLabelOn(ToMappingHandle(clone));
  return ToMappingHandle(clone);
}

bool SetLowIntegrityLabelOn(MappingHandle mapping) noexcept {
  // Without integrity levels nothing is labelled and false is returned.
  if (mapping == 0 || !HasIntegrityLevels()) return false;
  using ConvertFunction = BOOL(WINAPI*)(LPCWSTR, DWORD, PSECURITY_DESCRIPTOR*, PULONG);
  using SetInfoFunction =
      DWORD(WINAPI*)(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID, PSID, PACL, PACL);
  // Looked up by name at first use.
  static const HMODULE advapi = ::LoadLibraryW(L"advapi32.dll");
  if (advapi == nullptr) return false;
  // These statics are initialised once even under concurrent first calls, and a failed lookup
  // stays failed for the life of the process.
  static const auto convert = reinterpret_cast<ConvertFunction>(reinterpret_cast<void*>(
      ::GetProcAddress(advapi, "ConvertStringSecurityDescriptorToSecurityDescriptorW")));
  static const auto setInfo = reinterpret_cast<SetInfoFunction>(
      reinterpret_cast<void*>(::GetProcAddress(advapi, "SetSecurityInfo")));
  if (convert == nullptr || setInfo == nullptr) return false;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // The descriptor string is parsed with revision 1 into a LocalAlloc'd descriptor, which is freed
  // below whatever the outcome.
  if (!convert(L"S:(ML;;NW;;;LW)", 1, &descriptor, nullptr)) return false;
  bool labelled = false;
  BOOL present = FALSE, defaulted = FALSE;
  PACL sacl = nullptr;
  if (::GetSecurityDescriptorSacl(descriptor, &present, &sacl, &defaulted)) {
    // Only the SACL taken from that descriptor is applied, as the object's label; owner, group and
    // DACL are left as they are.
    labelled = setInfo(ToHandle(mapping), SE_KERNEL_OBJECT, LABEL_SECURITY_INFORMATION, nullptr,
                       nullptr, nullptr, sacl) == ERROR_SUCCESS;
  }
  ::LocalFree(descriptor);
  return labelled;
}

EventHandle CreateOrOpenNamedEvent(std::u16string_view name) noexcept {
  try {
    const std::wstring wide = ToWide(name);
    // The event is auto-reset and unsignalled when made; a name already in use opens the existing
    // event with its state as it is.
    return reinterpret_cast<EventHandle>(::CreateEventW(nullptr, FALSE, FALSE, wide.c_str()));
  } catch (...) {
    RecordCurrentError(u"opening a named event");
    return 0;
  }
}

bool SetEventSignal(EventHandle event) noexcept {
  return event != 0 && ::SetEvent(ToHandle(event));
}
bool ResetEventSignal(EventHandle event) noexcept {
  return event != 0 && ::ResetEvent(ToHandle(event));
}

void CloseEvent(EventHandle event) noexcept {
  if (event != 0) ::CloseHandle(ToHandle(event));
}

EventWait WaitForEventSignal(EventHandle event, unsigned timeoutMs) noexcept {
  if (event == 0) return EventWait::kFailed;
  const DWORD result = ::WaitForSingleObject(ToHandle(event), timeoutMs);
  if (result == WAIT_OBJECT_0) return EventWait::kSignalled;
  if (result == WAIT_TIMEOUT) return EventWait::kTimedOut;
  // Any other result, WAIT_FAILED included, counts as a failure.
  return EventWait::kFailed;
}

bool ReadMappedSafely(const void* address, void* destination, std::size_t size) noexcept {
  SIZE_T read = 0;
  // ReadProcessMemory on this very process fails on an unreadable page where a plain copy would
  // fault, and a partial copy counts as a failure too.
  return ::ReadProcessMemory(::GetCurrentProcess(), address, destination, size, &read) &&
         read == size;
}

ErrorOr<FileHandle> OpenFileForMapping(std::u16string_view path, bool readWrite) {
  const std::wstring wide = ToWide(path);
  // Share mode 0 keeps others from opening the file while this handle is open, and OPEN_EXISTING
  // never creates one.
  const HANDLE file =
      ::CreateFileW(wide.c_str(), readWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, 0,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return SystemError{::GetLastError(), u"CreateFileW", std::u16string(path)};
  return reinterpret_cast<FileHandle>(file);
}

namespace {

class SessionObjects final : public SharedObjects {
 public:
  ErrorOr<Mapping> OpenBlock(const MappingRequest& request) override {
    const Mapping mapping = CreateOrOpenMapping(request);
    if (mapping.handle == 0) {
      // The code is the thread's last error, which CreateOrOpenMapping leaves from the failing
      // call or sets itself for an existingOnly miss.
      return SystemError{LastSystemError(), u"CreateFileMappingW",
                         request.name.empty() ? std::u16string(u"an unnamed block")
                                              : std::u16string(request.name)};
    }
    return mapping;
  }
  ErrorOr<MappingHandle> DuplicateBlock(MappingHandle mapping, bool lowIntegrity) override {
    const MappingHandle clone = DuplicateMapping(mapping, lowIntegrity);
    if (clone == 0) return SystemError{LastSystemError(), u"DuplicateHandle", u"a shared block"};
    return clone;
  }
  void CloseBlock(MappingHandle mapping) noexcept override { CloseMapping(mapping); }
  ErrorOr<EventHandle> OpenNamedEvent(std::u16string_view name) override {
    const EventHandle event = CreateOrOpenNamedEvent(name);
    if (event == 0) return SystemError{LastSystemError(), u"CreateEventW", std::u16string(name)};
    return event;
  }
  // The qualified name reaches the free function; unqualified, it would name this member.
  void CloseEvent(EventHandle event) noexcept override { platform::CloseEvent(event); }
};

}  // namespace

std::shared_ptr<SharedObjects> MakeSessionObjects() { return std::make_shared<SessionObjects>(); }

void CloseFileHandle(FileHandle file) noexcept {
  if (file != kInvalidFileHandle) ::CloseHandle(reinterpret_cast<HANDLE>(file));
}

std::uint64_t FileSizeOf(FileHandle file) noexcept {
  LARGE_INTEGER size{};
  // On failure 0 is returned, the same as for an empty file.
  return ::GetFileSizeEx(reinterpret_cast<HANDLE>(file), &size)
             ? static_cast<std::uint64_t>(size.QuadPart)
             : 0;
}

std::uint64_t SystemRandomSeed() noexcept {
  GUID guid{};
  // Without a GUID the seed falls back to the tick count XOR the process id.
  if (::CoCreateGuid(&guid) != S_OK) return ::GetTickCount64() ^ ::GetCurrentProcessId();
  std::uint64_t seed = 0;
  static_assert(sizeof(guid) >= sizeof(seed));
  // The first 8 bytes (Data1, Data2, Data3) form the seed, and the last byte of Data4 is mixed
  // into bits 32 to 39.
  std::memcpy(&seed, &guid, sizeof(seed));
  return seed ^ (static_cast<std::uint64_t>(guid.Data4[7]) << 32);
}

}  // namespace nx::platform
