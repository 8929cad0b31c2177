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

// Whether `bytes` more fit under the process's address-space and data
// limits now, beside what other threads' work has claimed.
bool AddressSpaceFor(std::uint64_t bytes);

// What libvips and the libraries under it take beside a picture's own
// buffers and their threads' stacks: its classes, made on its first call,
// the coders' state and each thread's small allocations. Found under
// address-space limits in fine steps, with room to spare: where less was
// asked, a picture met the limit inside GLib, which ends the process.
inline constexpr std::uint64_t kRoomForLibrary = std::uint64_t{64} << 20;

// The room a reader or writer at work was found to need, for as long as it
// works: counted against the limit for every other thread's next check, as
// that work may not have taken it all yet (a reader's pipeline and a
// writer's coder run at once, and each alone would fit).
class AddressSpaceClaim {
 public:
  explicit AddressSpaceClaim(std::uint64_t bytes);
  ~AddressSpaceClaim();
  AddressSpaceClaim(const AddressSpaceClaim&) = delete;
  AddressSpaceClaim& operator=(const AddressSpaceClaim&) = delete;

 private:
  std::uint64_t bytes_;
};

// Whether libvips can be called at all (kRoomForLibrary fits).
bool RoomForLibrary();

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
