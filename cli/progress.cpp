#include "cli/progress.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "cli/messages.h"

namespace cli {

namespace {

constexpr auto kQuietStart = std::chrono::milliseconds(500);
constexpr auto kRedraw = std::chrono::milliseconds(100);

const char* StageText(Stage stage) {
  switch (stage) {
    case Stage::Reading:
      return Tr("reading");
    case Stage::Transforming:
      return Tr("transforming");
    case Stage::Writing:
      return Tr("writing");
  }
  return "";
}

}  // namespace

Progress::Progress(std::size_t total, unsigned workers, ProgressMode mode)
    : total_(total), mode_(mode), start_(std::chrono::steady_clock::now()), slots_(workers) {
  if (mode_ == ProgressMode::Terminal) {
    try {
      ticker_ = std::thread([this] { Tick(); });
    } catch (const std::system_error&) {
      // At a thread limit the files matter more than the live line.
    }
  }
}

Progress::~Progress() { Finish(); }

// A batch that finishes within the quiet start never shows the live line. The mutex is held while
// drawing and released during the waits, which is when workers can update their slots.
void Progress::Tick() {
  std::unique_lock lock(mutex_);
  if (wake_.wait_until(lock, start_ + kQuietStart, [this] { return finished_; })) return;
  while (!finished_) {
    Draw();
    wake_.wait_for(lock, kRedraw, [this] { return finished_; });
  }
}

void Progress::Draw() {
  std::string line = "[";
  line.append(std::to_string(done_ + failed_)).append("/").append(std::to_string(total_)).append("]");
  for (const Slot& slot : slots_) {
    if (slot.name.empty()) continue;
    line.append(" ").append(slot.name).append(": ");
    if (slot.rows > 0)
      line.append(std::to_string(slot.rows_done * 100 / slot.rows)).append(" %");
    else
      line.append(StageText(slot.stage));
  }
  // Kept within a narrow terminal's width, so that it never wraps.
  constexpr std::size_t kWidth = 78;
  if (line.size() > kWidth) {
    line.resize(kWidth - 3);
    line.append("...");
  }
  if (shown_ && line == last_line_) return;
  last_line_ = line;
  std::fprintf(stderr, "\r%s\033[K", line.c_str());
  std::fflush(stderr);
  shown_ = true;
}

void Progress::Clear() {
  if (!shown_) return;
  std::fputs("\r\033[K", stderr);
  shown_ = false;
}

void Progress::Started(unsigned worker, const std::string& name) {
  const std::lock_guard lock(mutex_);
  slots_[worker] = {name, Stage::Reading};
}

void Progress::SetStage(unsigned worker, Stage stage) {
  const std::lock_guard lock(mutex_);
  slots_[worker].stage = stage;
}

void Progress::SetRows(unsigned worker, std::int64_t done, std::int64_t total) {
  const std::lock_guard lock(mutex_);
  // Bands written on several threads may tell their counts out of order.
  Slot& slot = slots_[worker];
  slot.rows = std::max<std::int64_t>(total, 0);
  slot.rows_done = std::max(slot.rows_done, std::clamp<std::int64_t>(done, 0, slot.rows));
}

void Progress::Failed(unsigned worker, const std::string& name, const std::string& text) {
  const std::lock_guard lock(mutex_);
  ++failed_;
  slots_[worker].name.clear();
  // The live line is removed first, so that the failure gets a line to itself; the ticker draws
  // again on its next round.
  Clear();
  std::fprintf(stderr, "%s: %s\n", name.c_str(), text.c_str());
  std::fflush(stderr);
}

void Progress::Succeeded(unsigned worker) {
  const std::lock_guard lock(mutex_);
  ++done_;
  if (mode_ == ProgressMode::Lines) {
    std::fprintf(stderr, "[%zu/%zu] %s\n", done_ + failed_, total_, slots_[worker].name.c_str());
    std::fflush(stderr);
  }
  // Cleared only after the line above has used the name.
  slots_[worker].name.clear();
}

void Progress::SetAside(unsigned worker) {
  const std::lock_guard lock(mutex_);
  slots_[worker].name.clear();
}

void Progress::Finish() {
  {
    const std::lock_guard lock(mutex_);
    // A second call ends here, so an explicit Finish followed by the destructor prints one
    // summary.
    if (finished_) return;
    finished_ = true;
    Clear();
  }
  wake_.notify_all();
  // The lock is released before joining because Tick must take the mutex again to leave its wait;
  // holding it here would deadlock. Without a ticker, joinable() is false.
  if (ticker_.joinable()) ticker_.join();
  if (mode_ == ProgressMode::Off || total_ < 2) return;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  char time[32];
  std::snprintf(time, sizeof time, "%.1f", seconds);
  std::fprintf(stderr, "%s\n",
               Fill(Tr("%s files: %s done, %s failed, %s s"),
                    {std::to_string(total_), std::to_string(done_), std::to_string(failed_), time})
                   .c_str());
  std::fflush(stderr);
}

}  // namespace cli
