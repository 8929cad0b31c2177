// A named temporary file that every signal ending the process removes first:
// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE,
// SIGXFSZ, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT, the
// real-time signals, and those of a crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT, SIGTRAP, SIGSYS). Only SIGKILL cannot be caught.
//
// While at least one guard exists, a handler stands in for the default
// action of these signals: it removes every guarded name that exists,
// restores the default action and raises the signal again, so the process
// still ends as it would have. A program that ignores or handles a signal
// itself keeps its choice (then the signal does not end the process here).
// Guards may be made and dropped from several threads at once.
#pragma once

#include <signal.h>

#include <string>

namespace files {

class RemovalOnSignal {
 public:
  // Guards `name` in the folder `folder` (a descriptor that must outlive
  // the guard). The name is taken not to exist until a Change says so.
  // `whole_folder`: the name is a folder, removed with every file in it.
  RemovalOnSignal(int folder, const std::string& name, bool whole_folder = false);
  RemovalOnSignal(const RemovalOnSignal&) = delete;
  RemovalOnSignal& operator=(const RemovalOnSignal&) = delete;
  ~RemovalOnSignal();

  // Runs `step`, which creates, renames or removes the guarded name and
  // returns whether the name exists afterwards, so that no signal falls
  // between the change and the guard knowing of it: this thread holds the
  // signals off meanwhile, and a handler on another thread waits for the
  // step. So `step` must take no lock (no allocation either): a few system
  // calls. It must not throw; errno is kept for the caller.
  template <class Step>
  bool Change(Step&& step) {
    BeginChange();
    const bool exists = step();
    EndChange(exists);
    return exists;
  }

  // The entry of the handler's table that a guard holds.
  struct Slot;

 private:
  void BeginChange();
  void EndChange(bool exists);

  Slot* slot_ = nullptr;
  // The signal mask of the changing thread, given back at the change's end.
  sigset_t saved_mask_{};
};

// While one exists, the signals sent to end the process (those above, a
// crash's own excepted: a fault, or abort) are held off on every thread: one
// that arrives meanwhile is taken note of, and it ends the process, as it
// would have, when the last of these ends. For the few moments that a signal must not cut short: a file being
// overwritten in place. (The signal handlers are in place meanwhile.)
class SignalsHeldOff {
 public:
  SignalsHeldOff();
  SignalsHeldOff(const SignalsHeldOff&) = delete;
  SignalsHeldOff& operator=(const SignalsHeldOff&) = delete;
  ~SignalsHeldOff();
};

}  // namespace files
