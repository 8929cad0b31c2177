// -j N as N threads in all, shared between files and each picture's work.
#include <gtest/gtest.h>

#include "cli/thread_share.h"

namespace cli {
namespace {

// One row of the table: jobs, files and cores go in, workers and per_picture must come out. By the
// row names, jobs 0 means no number was asked for and cores 0 that their count is unknown.
struct ShareCase {
  const char* name;
  unsigned jobs;
  std::size_t files;
  unsigned cores;
  unsigned workers;
  int per_picture;
};

class CliThreadShare : public testing::TestWithParam<ShareCase> {};

// In the rows with jobs above 0, workers times per_picture stays within jobs.
TEST_P(CliThreadShare, NeverMoreThanAsked) {
  const ShareCase& c = GetParam();
  const ThreadShare share = ShareThreads(c.jobs, c.files, c.cores);
  EXPECT_EQ(share.workers, c.workers);
  EXPECT_EQ(share.per_picture, c.per_picture);
}

// Eight threads for three files give three workers with 8 / 3 = 2 threads each; three each would
// make nine. The row names become test names, so they must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CliThreadShare,
                         testing::Values(ShareCase{"OneThreadForABatch", 1, 99, 2, 1, 1},
                                         ShareCase{"OneThreadForOnePicture", 1, 1, 2, 1, 1},
                                         ShareCase{"TwoThreadsForABatchTakeAFileEach", 2, 99, 2, 2, 1},
                                         ShareCase{"TwoThreadsForOnePictureGoToItsWork", 2, 1, 2, 1, 2},
                                         ShareCase{"FewerFilesThanThreadsShareTheRest", 8, 3, 2, 3, 2},
                                         ShareCase{"UnaskedABatchTakesAFilePerCore", 0, 99, 2, 2, 1},
                                         ShareCase{"UnaskedOnePictureTakesWhatSuitsIt", 0, 1, 2, 1, 0},
                                         ShareCase{"UnknownCoresOneFileAtATime", 0, 5, 0, 1, 0},
                                         ShareCase{"NoFilesStillOneWorker", 1, 0, 2, 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cli
