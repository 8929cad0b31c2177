#include "files/removal_on_signal.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>

namespace files {

// A fixed table that the handler reads without locks.
struct RemovalOnSignal::Slot {
  enum State { kAbsent, kChanging, kPresent };
  std::atomic<bool> taken{false};
  std::atomic<int> state{kAbsent};
  std::atomic<int> folder{-1};
  std::atomic<bool> whole_folder{false};
  char name[NAME_MAX + 1] = {};
};

namespace {

std::array<RemovalOnSignal::Slot, 64> g_slots;
// Set by the handler before it looks at the slots: from then on no change
// begins, so that no name appears after the handler has passed its slot.
std::atomic<bool> g_ending{false};
// Every signal whose default action ends the process and that a handler can
// catch: those sent to end it (INT, TERM, HUP, QUIT, ...), the limits a write
// can cross (XFSZ, XCPU), a reader gone from a pipe (PIPE), and those of a
// crash (SEGV, BUS, FPE, ILL, ABRT, TRAP, SYS), after which the hidden
// temporary would otherwise stay. The real-time signals end the process too.
constexpr int kStandardSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
                                    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                                    SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

template <class Each>
void ForEachGuardedSignal(Each&& each) {
  for (int s : kStandardSignals) each(s);
  // SIGRTMIN is the first the C library leaves to programs.
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) each(s);
}

// A crash's signal comes back at once if its handler returns: one that the
// kernel raised for a fault, or this process for itself (abort), is never
// held off; sent by another process, it is as any other.
bool CrashSignal(int signal_number) {
  switch (signal_number) {
    case SIGILL:
    case SIGTRAP:
    case SIGABRT:
    case SIGBUS:
    case SIGFPE:
    case SIGSEGV:
    case SIGSYS:
      return true;
    default:
      return false;
  }
}

// How many SignalsHeldOff exist (above the low byte), and the first signal
// that came meanwhile (the low byte, 0 for none): one word, so that a signal
// is never noted just after the last hold has looked for one.
constexpr std::uint64_t kOneHold = 256;
std::atomic<std::uint64_t> g_held{0};

// Whether the signal was taken note of for the end of the holds.
bool HeldOff(int signal_number, const siginfo_t* info) {
  if (CrashSignal(signal_number) && (info == nullptr || info->si_code > 0 || info->si_pid == ::getpid())) return false;
  std::uint64_t held = g_held.load();
  while (held >= kOneHold) {
    const std::uint64_t noted = (held & 0xFF) != 0 ? held : held | static_cast<std::uint64_t>(signal_number);
    if (g_held.compare_exchange_weak(held, noted)) return true;
  }
  return false;
}

// Removes the files of a guarded folder, then the folder. No allocation: the
// entries are read with the system call itself into a buffer on the stack.
void RemoveFolder(int parent, const char* name) {
  const int folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder >= 0) {
    alignas(8) char entries[4096];
    for (;;) {
      const long n = ::syscall(SYS_getdents64, folder, entries, sizeof entries);
      if (n <= 0) break;
      for (long at = 0; at < n;) {
        // struct linux_dirent64: inode, offset, record length, type, name.
        unsigned short length = 0;
        std::memcpy(&length, entries + at + 16, sizeof length);
        const char* entry = entries + at + 19;
        if (std::strcmp(entry, ".") != 0 && std::strcmp(entry, "..") != 0 && ::unlinkat(folder, entry, 0) != 0)
          ::unlinkat(folder, entry, AT_REMOVEDIR);
        at += length;
      }
    }
    ::close(folder);
  }
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

std::mutex g_handlers_mutex;
int g_handler_users = 0;
std::array<bool, NSIG> g_handler_installed{};

void SetDefaultAction(int signal_number) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal_number, &fallback, nullptr);
}

extern "C" void RemoveTemporariesAndDie(int signal_number, siginfo_t* info, void*) {
  // Async-signal-safe calls only: unlinkat, sigaction, raise. A name being
  // changed on another thread is waited for; that thread holds these
  // signals off and takes no lock meanwhile, so the wait is a few calls long.
  // (A crash within such a change finds its signal held off, and the kernel
  // ends the process without this handler.)
  if (HeldOff(signal_number, info)) return;
  g_ending.store(true);
  for (RemovalOnSignal::Slot& slot : g_slots) {
    int state = slot.state.load();
    while (state == RemovalOnSignal::Slot::kChanging) state = slot.state.load();
    if (state != RemovalOnSignal::Slot::kPresent) continue;
    if (slot.whole_folder.load())
      RemoveFolder(slot.folder.load(), slot.name);
    else
      ::unlinkat(slot.folder.load(), slot.name, 0);
  }
  SetDefaultAction(signal_number);
  // Blocked while this handler runs; delivered, with the default action, as
  // soon as it returns. A fault's own instruction, run again, would also end
  // the process now.
  ::raise(signal_number);
}

const sigset_t& GuardedSignals() {
  static const sigset_t set = [] {
    sigset_t s;
    sigemptyset(&s);
    ForEachGuardedSignal([&](int signal_number) { sigaddset(&s, signal_number); });
    return s;
  }();
  return set;
}

void InstallHandlers() {
  const std::lock_guard lock(g_handlers_mutex);
  if (g_handler_users++ > 0) return;
  ForEachGuardedSignal([](int signal_number) {
    struct sigaction old {};
    g_handler_installed[signal_number] = false;
    if (::sigaction(signal_number, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL)
      return;
    struct sigaction ours {};
    ours.sa_sigaction = RemoveTemporariesAndDie;
    ours.sa_mask = GuardedSignals();
    // A signal held off returns to the write it came in.
    ours.sa_flags = SA_SIGINFO | SA_RESTART;
    g_handler_installed[signal_number] = ::sigaction(signal_number, &ours, nullptr) == 0;
  });
}

void RemoveHandlers() {
  const std::lock_guard lock(g_handlers_mutex);
  if (--g_handler_users > 0) return;
  ForEachGuardedSignal([](int signal_number) {
    if (!std::exchange(g_handler_installed[signal_number], false)) return;
    // The default comes back only where nobody has replaced our handler since.
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) != 0 &&
        current.sa_sigaction == RemoveTemporariesAndDie)
      SetDefaultAction(signal_number);
  });
}

}  // namespace

RemovalOnSignal::RemovalOnSignal(int folder, const std::string& name, bool whole_folder) {
  for (Slot& slot : g_slots) {
    if (!slot.taken.exchange(true)) {
      slot_ = &slot;
      break;
    }
  }
  // With every slot in use (64 saves at once) this name goes unguarded.
  if (slot_ == nullptr) return;
  InstallHandlers();
  slot_->folder.store(folder);
  slot_->whole_folder.store(whole_folder);
  const std::size_t length = std::min(name.size(), sizeof slot_->name - 1);
  std::memcpy(slot_->name, name.data(), length);
  slot_->name[length] = '\0';
}

RemovalOnSignal::~RemovalOnSignal() {
  if (slot_ == nullptr) return;
  slot_->state.store(Slot::kAbsent);
  RemoveHandlers();
  slot_->taken.store(false);
}

void RemovalOnSignal::BeginChange() {
  ::pthread_sigmask(SIG_BLOCK, &GuardedSignals(), &saved_mask_);
  if (slot_ == nullptr) return;
  const int before = slot_->state.exchange(Slot::kChanging);
  if (g_ending.load()) {
    // A handler on another thread is removing the names and ending the
    // process: the name stays as the handler finds it, and this thread
    // waits for the end rather than go on with a half-removed save.
    slot_->state.store(before);
    for (;;) ::pause();
  }
}

void RemovalOnSignal::EndChange(bool exists) {
  if (slot_ != nullptr) slot_->state.store(exists ? Slot::kPresent : Slot::kAbsent);
  // A signal that came meanwhile is delivered here, and finds the name as it is.
  ::pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
}

SignalsHeldOff::SignalsHeldOff() {
  InstallHandlers();
  g_held.fetch_add(kOneHold);
}

SignalsHeldOff::~SignalsHeldOff() {
  const std::uint64_t before = g_held.fetch_sub(kOneHold);
  const int noted = static_cast<int>(before & 0xFF);
  if (before < 2 * kOneHold && noted != 0) {
    // The last hold: the signal that came meanwhile ends the process now,
    // through the handler, which finds no hold any more.
    g_held.fetch_and(~std::uint64_t{0xFF});
    ::raise(noted);
  }
  RemoveHandlers();
}

}  // namespace files
