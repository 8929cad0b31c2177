// What the process can still get before a library is asked for it: the
// libraries under libvips abort, or end by a signal, when memory or a thread
// runs out inside them (GLib's allocation failure, a bad_alloc on a thread
// of libde265's), so a picture is worked on with fewer threads, or refused,
// while that can still be said in a line of the tool's own.
#pragma once

#include <cstdint>

namespace cli::codec {

// Under an address-space or data limit, the C library is kept to one heap
// for all threads (each further heap reserves 64 MiB of addresses). Once,
// before the library's threads start.
void FitHeapsToLimits();

// libwebp's worker threads, where they cannot start, replaced by the
// calling thread. Once, before libwebp is used.
void FitWebpThreads();

// Whether `bytes` of address space could be mapped now.
bool AddressSpaceFor(std::uint64_t bytes);

// Whether `threads` more threads can start now (each started and ended).
bool ThreadsCanStart(int threads);

// A library's threads were not started for want of them (a thread limit):
// noted where the library is held back, told by the writer whose call then
// failed. The count of such refusals so far.
void NoteThreadRefused();
unsigned ThreadRefusals();

// The address space a thread of libvips' takes: its stack, and a little.
std::uint64_t ThreadAddressSpace();

}  // namespace cli::codec
