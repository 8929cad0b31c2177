#include "main_window/picture/removal_on_signal.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

namespace pictures {

// A fixed table that the handler reads without locks.
struct RemovalOnSignal::Slot {
  std::atomic<bool> taken{false};
  std::atomic<bool> armed{false};
  std::atomic<int> folder{-1};
  char name[NAME_MAX + 1] = {};
};

namespace {

std::array<RemovalOnSignal::Slot, 64> g_slots;
constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
std::mutex g_handlers_mutex;
int g_handler_users = 0;
std::array<bool, kSignals.size()> g_handler_installed{};

void SetDefaultAction(int signal_number) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal_number, &fallback, nullptr);
}

extern "C" void RemoveTemporariesAndDie(int signal_number) {
  // Async-signal-safe calls only: unlinkat, sigaction, raise.
  for (RemovalOnSignal::Slot& slot : g_slots) {
    if (slot.armed.load()) ::unlinkat(slot.folder.load(), slot.name, 0);
  }
  SetDefaultAction(signal_number);
  // Blocked while this handler runs; delivered, with the default action, as
  // soon as it returns.
  ::raise(signal_number);
}

void InstallHandlers() {
  const std::lock_guard lock(g_handlers_mutex);
  if (g_handler_users++ > 0) return;
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    struct sigaction old {};
    g_handler_installed[i] = false;
    if (::sigaction(kSignals[i], nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 ||
        old.sa_handler != SIG_DFL)
      continue;
    struct sigaction ours {};
    ours.sa_handler = RemoveTemporariesAndDie;
    sigemptyset(&ours.sa_mask);
    for (int s : kSignals) sigaddset(&ours.sa_mask, s);
    g_handler_installed[i] = ::sigaction(kSignals[i], &ours, nullptr) == 0;
  }
}

void RemoveHandlers() {
  const std::lock_guard lock(g_handlers_mutex);
  if (--g_handler_users > 0) return;
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (!std::exchange(g_handler_installed[i], false)) continue;
    // The default comes back only where nobody has replaced our handler since.
    struct sigaction current {};
    if (::sigaction(kSignals[i], nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
        current.sa_handler == RemoveTemporariesAndDie)
      SetDefaultAction(kSignals[i]);
  }
}

}  // namespace

RemovalOnSignal::RemovalOnSignal(int folder, const std::string& name) {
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
  const std::size_t length = std::min(name.size(), sizeof slot_->name - 1);
  std::memcpy(slot_->name, name.data(), length);
  slot_->name[length] = '\0';
  slot_->armed.store(true);
}

RemovalOnSignal::~RemovalOnSignal() {
  if (slot_ == nullptr) return;
  slot_->armed.store(false);
  RemoveHandlers();
  slot_->taken.store(false);
}

}  // namespace pictures
