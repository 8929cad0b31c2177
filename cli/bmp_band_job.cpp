#include "cli/bmp_band_job.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "cli/cli_errors.h"
#include "files/bmp_files.h"
#include "files/file_io.h"
#include "line_art/stripe_engine.h"
#include "picture/bmp_reader.h"
#include "picture/bmp_writer.h"

namespace cli {
namespace {

// Bands of rows [first, end) of the picture, numbered in the order the file
// stores them, so that one worker writing them in turn writes the file in order.
struct BandPlan {
  std::int32_t height = 0;
  std::int32_t rows_per_band = 1;
  std::size_t stride = 0;
  bool bottom_up = true;
  std::size_t count = 0;

  BandPlan(const files::BmpPixelArray& array, std::int32_t cell_height, std::size_t band_bytes)
      : height(array.format.height),
        stride(array.row_stride),
        bottom_up(array.format.row_order == picture::RowOrder::BottomUp) {
    const auto cells = std::max<std::size_t>(1, band_bytes / std::max<std::size_t>(stride * cell_height, 1));
    rows_per_band = static_cast<std::int32_t>(std::min<std::size_t>(cells * cell_height, height));
    count = (static_cast<std::size_t>(height) + rows_per_band - 1) / rows_per_band;
  }

  struct Band {
    std::int32_t first, end;  // rows, top to bottom
    std::uint64_t offset;     // of its stored rows in the pixel array
    std::size_t bytes;
  };
  Band operator[](std::size_t i) const {
    const std::size_t k = bottom_up ? count - 1 - i : i;
    const auto first = static_cast<std::int32_t>(k * static_cast<std::size_t>(rows_per_band));
    const auto end = static_cast<std::int32_t>(std::min<std::int64_t>(height, std::int64_t{first} + rows_per_band));
    const std::int32_t stored_first = bottom_up ? height - end : first;
    return {first, end, std::uint64_t{stride} * static_cast<std::uint64_t>(stored_first),
            stride * static_cast<std::size_t>(end - first)};
  }
};

bool PutAll(int fd, const std::uint8_t* bytes, std::size_t size, std::uint64_t offset, bool positioned) {
  return positioned ? files::WriteAllAt(fd, {bytes, size}, offset) : files::WriteAllOf(fd, {{bytes, size}});
}

}  // namespace

bool RunBmpBandJob(const Arguments& arguments, const line_art::StripeSettings& settings, const Job& job, int threads,
                   const std::function<void(Stage)>& stage, const BandOptions& options, const RowsDone& rows_done) {
  const bool copy = arguments.action == Action::Copy;
  if (!copy && arguments.action != Action::Cmy && arguments.action != Action::Rgb) return false;
  if (copy && arguments.copy_as_24_bit) return false;
  if (!job.input || *job.input == kStandardStream || job.output == kStandardStream || job.format != OutputFormat::Bmp ||
      !files::NamesRegularFile(*job.input))
    return false;

  stage(Stage::Reading);
  const files::InputFile input(*job.input);
  if (!input.Regular()) return false;
  std::uint8_t head[2] = {};
  if (input.ReadAt(0, head) != 2 || head[0] != 'B' || head[1] != 'M') return false;
  std::optional<files::BmpPixelArray> found = files::FindBmpPixelArray(input);
  if (!found) return false;
  picture::PictureFormat& format = found->format;
  // Refused from the headers, before any band's memory is touched.
  if (std::uint64_t{static_cast<std::uint32_t>(format.width)} * static_cast<std::uint32_t>(format.height) >
      arguments.max_pixels)
    throw TooManyPixelsError(format.width, format.height, arguments.max_pixels);
  if (format.bits_per_pixel != 24 || format.compression != picture::kCompressionNone) return false;
  const std::int32_t width = format.width, height = format.height;

  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  line_art::EngineOptions transform_options;
  transform_options.fast_path.threads = threads > 0 ? threads : static_cast<int>(cores);
  // A band stays in the caches between its reading and its writing.
  transform_options.fast_path.streaming_from_bytes = std::numeric_limits<std::uint64_t>::max();
  std::unique_ptr<line_art::StripeEngine> transform;
  std::int32_t cell_height = 1;
  if (!copy) {
    // Settings that sample nothing go the whole way, which draws them from
    // the settings alone as the window does; the others divide by nothing.
    if (!line_art::CellsHaveSamples(settings)) return false;
    platform::ReadOnlyPixelRows rows;
    rows.width = width;
    rows.height = height;
    rows.step = static_cast<std::ptrdiff_t>(found->row_stride);
    const auto kind = arguments.action == Action::Cmy ? line_art::StripeKind::Cmy : line_art::StripeKind::Rgb;
    transform = std::make_unique<line_art::StripeEngine>(kind, settings, width, height, rows, rows, transform_options);
    cell_height = transform->CellHeight();
    // A transformed picture's header counts no colours, as the window's does.
    format.colours_used = format.colours_important = 0;
  }
  const BandPlan bands(*found, cell_height, options.band_bytes);
  const std::vector<std::uint8_t> headers =
      picture::EncodeBmpHeaders(format, bands.stride * static_cast<std::size_t>(height));
  const std::uint64_t pixel_start = found->pixel_start;
  const std::uint64_t pixel_bytes = found->pixel_bytes;

  std::size_t workers =
      transform ? transform->Workers() : static_cast<std::size_t>(transform_options.fast_path.threads);
  workers = std::clamp<std::size_t>(workers, 1, bands.count);
  if (!copy) stage(Stage::Transforming);
  stage(Stage::Writing);

  files::ReplaceFileWith(job.output, [&](int fd) {
    struct stat about {};
    // Bands go to their places in a file; a device or pipe takes them in order.
    const bool positioned = ::fstat(fd, &about) == 0 && S_ISREG(about.st_mode);
    const std::size_t used = positioned ? workers : 1;
    if (!PutAll(fd, headers.data(), headers.size(), 0, positioned)) return false;

    std::atomic<std::size_t> next{0};
    std::atomic<std::int64_t> rows_written{0};
    std::atomic<bool> failed{false};
    // errno belongs to the thread whose write failed: its reason is carried
    // back to be reported.
    std::atomic<int> write_error{0};
    std::vector<std::exception_ptr> failures(used);
    const auto work = [&](std::size_t worker) {
      try {
        std::vector<std::uint8_t> buffer(bands.stride * static_cast<std::size_t>(bands.rows_per_band));
        for (std::size_t i; !failed.load(std::memory_order_relaxed) &&
                            (i = next.fetch_add(1, std::memory_order_relaxed)) < bands.count;) {
          const BandPlan::Band band = bands[i];
          // Rows past the end of a short file read as 0, as the whole picture's do.
          std::size_t got = 0;
          if (band.offset < pixel_bytes) {
            const auto wanted =
                static_cast<std::size_t>(std::min<std::uint64_t>(band.bytes, pixel_bytes - band.offset));
            got = input.ReadAt(pixel_start + band.offset, {buffer.data(), wanted});
          }
          std::memset(buffer.data() + got, 0, band.bytes - got);
          if (transform) {
            platform::WritablePixelRows rows;
            rows.width = width;
            rows.height = height;
            rows.first_row = band.first;
            const auto stride = static_cast<std::ptrdiff_t>(bands.stride);
            rows.step = bands.bottom_up ? -stride : stride;
            rows.row0 = buffer.data() + (bands.bottom_up ? stride * (band.end - 1 - band.first) : 0);
            transform->Paint({0, band.first, width, band.end - band.first}, rows.ReadOnly(), rows, worker);
          }
          if (!PutAll(fd, buffer.data(), band.bytes, headers.size() + band.offset, positioned)) {
            int none = 0;
            write_error.compare_exchange_strong(none, errno);
            failed = true;
          } else if (rows_done) {
            rows_done(rows_written += band.end - band.first, height);
          }
        }
      } catch (...) {
        failures[worker] = std::current_exception();
        failed = true;
      }
    };
    {
      std::vector<std::jthread> others;
      for (std::size_t w = 1; w < used; ++w) {
        try {
          others.emplace_back(work, w);
        } catch (const std::exception&) {
          break;  // fewer workers write the same file
        }
      }
      work(0);
    }
    for (const auto& failure : failures)
      if (failure) std::rethrow_exception(failure);
    if (!failed.load()) return true;
    errno = write_error.load();
    return false;
  });
  return true;
}

}  // namespace cli
