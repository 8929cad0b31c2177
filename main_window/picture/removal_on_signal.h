// A named temporary file that SIGINT, SIGTERM and SIGHUP remove before they
// end the process.
//
// While at least one guard is armed, a handler stands in for the default
// action of these signals: it removes every guarded name, restores the
// default action and raises the signal again, so the process still ends as
// it would have. A program that ignores or handles a signal itself keeps its
// choice (then the signal does not end the process here). Guards may be made
// and dropped from several threads at once.
#pragma once

#include <string>

namespace pictures {

class RemovalOnSignal {
 public:
  // Guards `name` in the folder `folder` (a descriptor that must outlive
  // the guard).
  RemovalOnSignal(int folder, const std::string& name);
  RemovalOnSignal(const RemovalOnSignal&) = delete;
  RemovalOnSignal& operator=(const RemovalOnSignal&) = delete;
  ~RemovalOnSignal();

  // The entry of the handler's table that a guard holds.
  struct Slot;

 private:
  Slot* slot_ = nullptr;
};

}  // namespace pictures
