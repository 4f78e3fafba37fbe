#pragma once
// NX_LIFETIMEBOUND marks an accessor whose result points into the object's
// own storage (a view of a string, a buffer's bytes): clang then warns
// (-Wdangling, an error in the clang builds) when the result outlives a
// temporary it was taken from, as in a range-for over `Temporary().View()`.
// Other compilers ignore it.
#if defined(__clang__)
#define NX_LIFETIMEBOUND [[clang::lifetimebound]]
#else
#define NX_LIFETIMEBOUND
#endif
