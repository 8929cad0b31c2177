// A single large file's progress: the streamed ways tell the rows written
// as each band goes out, and the progress line shows them as a share.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "cli/bmp_band_job.h"
#include "cli/file_job.h"
#include "cli/progress.h"
#include "cli/settings_check.h"
#include "cli_test_support.h"

namespace cli_test {
namespace {

using cli::Action;
using cli::Arguments;
using cli::Job;
using cli::Stage;

// What a job told, from whichever thread it told it.
struct Told {
  std::mutex mutex;
  std::vector<std::pair<std::int64_t, std::int64_t>> rows;
  cli::RowsDone Hook() {
    return [this](std::int64_t done, std::int64_t total) {
      const std::lock_guard lock(mutex);
      rows.emplace_back(done, total);
    };
  }
};

// Rows told as bands were written: every band once, the last call the
// whole height, each of the picture's height.
void ExpectEveryBandTold(std::vector<std::pair<std::int64_t, std::int64_t>> rows, std::int64_t height) {
  ASSERT_GE(rows.size(), 3u) << "several bands";
  std::sort(rows.begin(), rows.end());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].second, height);
    if (i > 0) {
      EXPECT_LT(rows[i - 1].first, rows[i].first) << "each band's rows counted once";
    }
  }
  EXPECT_GT(rows.front().first, 0);
  EXPECT_EQ(rows.back().first, height);
}

TEST(CliRowsDone, BandJobAndPipelineTellTheRowsWritten) {
  TempDir dir;
  WriteBytes(dir / "plain.bmp", RandomBmp(150, 211));  // over 64 KiB: streamed
  WriteBytes(dir / "deep.bmp", RandomBmp(120, 173, 32));
  Arguments arguments;
  arguments.action = Action::Cmy;
  const cli::CheckedSettings settings = cli::CheckSettings(arguments);

  // 24-bit BMP to BMP: the band job, on three threads.
  Told band_job;
  ASSERT_TRUE(cli::RunBmpBandJob(
      arguments, settings.values, FileJob(dir / "plain.bmp", dir / "a.bmp"), 3, [](Stage) {}, {4096}, band_job.Hook()));
  ExpectEveryBandTold(band_job.rows, 211);

  // 32-bit BMP to BMP: the pipeline's bands into the BMP writer.
  ::setenv("QUELLMARK_TEST_BAND_BYTES", "5000", 1);
  Told pipeline;
  cli::RunFileJob(
      arguments, settings, FileJob(dir / "deep.bmp", dir / "b.bmp"), 2, [](Stage) {}, pipeline.Hook());
  ::unsetenv("QUELLMARK_TEST_BAND_BYTES");
  ExpectEveryBandTold(pipeline.rows, 173);
}

// The progress line on a terminal shows the share of rows in place of the
// stage once a streamed picture has told them.
TEST(CliRowsDone, ProgressLineShowsTheShare) {
  TempDir dir;
  const fs::path captured = dir / "stderr";
  const int saved = ::dup(STDERR_FILENO);
  const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(saved, 0);
  ASSERT_GE(file, 0);
  ::dup2(file, STDERR_FILENO);
  ::close(file);
  std::string seen;
  {
    cli::Progress progress(1, 1, cli::ProgressMode::Terminal);
    progress.Started(0, "huge.jpg");
    progress.SetStage(0, Stage::Reading);
    progress.SetRows(0, 6145, 12810);
    progress.SetRows(0, 4000, 12810);  // a band of another thread, told late
    // The line is drawn once the run has taken half a second; waited for,
    // however busy the machine.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (seen.find("huge.jpg: 47 %") == std::string::npos && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      seen = ReadText(captured);
    }
    progress.Succeeded(0);
  }
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  EXPECT_NE(seen.find("\r[0/1] huge.jpg: 47 %\033[K"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("reading"), std::string::npos) << seen;
}

}  // namespace
}  // namespace cli_test
