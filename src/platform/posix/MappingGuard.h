#pragma once
// Keeps the process alive when a file it maps is cut short under it.
//
// A Windows view stays valid while it is mapped: nobody can shrink a section.
// A POSIX mapping of a file does not: any process of the user may truncate a
// block (or a mapped file), and the next access to a page
// past the new end raises SIGBUS, which would end the process wherever the
// access happens to be (a transport header, a stream write, a URL copied into
// the autofill block). So does a page that a full tmpfs cannot give.
//
// Every view the backend hands out is registered here. A SIGBUS inside a
// registered view replaces the faulting page with a private zero page of the
// same protection and lets the access run again: reads see zeros, writes land
// in memory nobody else sees (the block was damaged by whoever cut it; what
// we write there is lost, as it would be in a block that is gone), and the
// process goes on. A SIGBUS anywhere else goes to whoever handled it before.
#include <cstddef>
#include <cstdint>

namespace nx::platform::posix {

// Registers a mapped range; false when no more ranges can be guarded (the
// caller then gives the view up rather than hand out one that can kill).
bool GuardMappedRange(const void* begin, std::size_t size, bool writable) noexcept;
// Whether the bytes lie inside one guarded view: a cut page there reads as
// zeros (and counts in CutPagesReplaced) instead of ending the process.
bool IsGuardedRange(const void* begin, std::size_t size) noexcept;
// Forgets the range that starts at `begin`; call before unmapping it.
void UnguardMappedRange(const void* begin) noexcept;
// Pages of guarded views found cut short (and replaced) since the start.
std::uint64_t CutPagesReplaced() noexcept;

}  // namespace nx::platform::posix
