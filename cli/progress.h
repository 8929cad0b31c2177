// What a run tells the user while it works: a progress line on standard
// error (files done of total, the current file and its stage) once the run
// has taken about half a second, error lines that the progress line never
// cuts, and one summary line at the end of a batch.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cli {

enum class Stage { Reading, Transforming, Writing };

// The rows of a picture written so far, of its height: told by the ways that
// stream a picture as each band of it is written.
using RowsDone = std::function<void(std::int64_t done, std::int64_t total)>;

enum class ProgressMode {
  Off,       // errors only (-q, or standard error is no terminal)
  Terminal,  // a line redrawn in place
  Lines,     // --progress off a terminal: a line per finished file
};

class Progress {
 public:
  Progress(std::size_t total, unsigned workers, ProgressMode mode);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress();

  void Started(unsigned worker, const std::string& name);
  void SetStage(unsigned worker, Stage stage);
  // Shown as "name: 48 %" in place of the stage.
  void SetRows(unsigned worker, std::int64_t done, std::int64_t total);
  // The error line of a failed file, printed at once.
  void Failed(unsigned worker, const std::string& name, const std::string& text);
  void Succeeded(unsigned worker);
  // The worker's file set aside, to be worked on again later: not counted.
  void SetAside(unsigned worker);
  // Clears the progress line and, for a batch, prints the summary.
  void Finish();

 private:
  struct Slot {
    std::string name;  // empty: idle
    Stage stage = Stage::Reading;
    std::int64_t rows_done = 0, rows = 0;  // rows: 0 until a streamed picture tells its height
  };
  void Draw();  // with mutex_ held
  void Clear();
  void Tick();

  const std::size_t total_;
  const ProgressMode mode_;
  const std::chrono::steady_clock::time_point start_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Slot> slots_;
  std::size_t done_ = 0, failed_ = 0;
  bool shown_ = false, finished_ = false;
  std::string last_line_;  // redrawn only when it changes
  std::thread ticker_;
};

}  // namespace cli
