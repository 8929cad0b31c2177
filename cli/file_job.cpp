#include "cli/file_job.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "cli/bmp_band_job.h"
#include "cli/cli_errors.h"
#include "cli/image_files.h"
#include "cli/picture_24.h"
#include "cli/strip_pipeline.h"
#include "files/bmp_files.h"
#include "files/file_io.h"
#include "line_art/stripe_transform.h"
#include "picture/bmp_reader.h"

namespace cli {

using picture::Picture;
using picture::PictureCanvas;

namespace {

// The colour that transparent pixels are laid over: the background the
// transforms draw (white for copy).
Background BackgroundOf(const Arguments& arguments, const CheckedSettings& settings) {
  if (arguments.action == Action::Copy) return {};
  const platform::TColor colour = line_art::BackgroundOf(settings.values);
  return {platform::RedOf(colour), platform::GreenOf(colour), platform::BlueOf(colour)};
}

bool IsPlain24Bit(const Picture& picture) { return picture.Format().bits_per_pixel == 24 && picture.HasBgrRows(); }

// For the tests only, which hold every streamed result to the whole
// picture's: QUELLMARK_TEST_WHOLE_PICTURE=1 sends every job the whole way,
// QUELLMARK_TEST_BAND_BYTES=N makes the streamed bands about N bytes.
bool WholePictureForced() {
  const char* value = std::getenv("QUELLMARK_TEST_WHOLE_PICTURE");
  return value && std::string_view(value) == "1";
}
std::size_t BandBytes() {
  const char* value = std::getenv("QUELLMARK_TEST_BAND_BYTES");
  const unsigned long long bytes = value ? std::strtoull(value, nullptr, 10) : 0;
  return bytes > 0 ? static_cast<std::size_t>(bytes) : std::size_t{1} << 20;
}

// The whole-picture path: the picture transformed in its own memory, then written.
void FinishWholePicture(const Arguments& arguments, const CheckedSettings& settings, const Job& job, int threads,
                        const std::function<void(Stage)>& stage, Picture picture, const PictureMetadata& metadata) {
  switch (arguments.action) {
    case Action::Cmy:
    case Action::Rgb: {
      stage(Stage::Transforming);
      // Results are 24-bit whatever the input: palette, 16- and 32-bit
      // pictures give the stripes of their colours, as the same picture in
      // 24 bits does.
      if (!IsPlain24Bit(picture)) picture = To24Bit(picture);
      // The transform reads every row of plain 24-bit pixels before it
      // writes it, so the picture can be its own source: the window's
      // result, with one pixel array instead of two.
      PictureCanvas canvas(picture);
      line_art::FastPathOptions options;
      options.threads = threads;
      const auto kind = arguments.action == Action::Cmy ? line_art::StripeKind::Cmy : line_art::StripeKind::Rgb;
      line_art::RunStripeTransform(kind, settings.values, picture.Width(), picture.Height(), canvas, canvas, options);
      break;
    }
    case Action::Copy:
      if (arguments.copy_as_24_bit) picture = To24Bit(picture);
      break;
    default:
      return;
  }
  stage(Stage::Writing);
  OutputOptions options;
  options.quality = arguments.quality;
  options.quality_given = arguments.quality_given;
  options.rows_repeat = arguments.action == Action::Cmy || arguments.action == Action::Rgb;
  options.metadata = &metadata;
  WritePicture(picture, job.output, job.format, options);
}

void RunWholePicture(const Arguments& arguments, const CheckedSettings& settings, const Job& job, int threads,
                     const std::function<void(Stage)>& stage) {
  stage(Stage::Reading);
  PictureMetadata metadata;
  Picture picture = ReadPicture(job.input, BackgroundOf(arguments, settings), threads, arguments.max_pixels,
                                arguments.strip ? nullptr : &metadata);
  FinishWholePicture(arguments, settings, job, threads, stage, std::move(picture), metadata);
}

// Runs `run` on the job's output: standard output as it is, a file replaced
// whole once it is complete.
template <typename Run>
void WithOutput(const Job& job, PipelineOutput& output, Run run) {
  if (job.output == kStandardStream) {
    // Standard output may stand anywhere in a file: bytes go in order.
    output.fd = STDOUT_FILENO;
    output.positioned = false;
    if (!run(output)) throw OutputWriteError(errno);
    return;
  }
  files::ReplaceFileWith(job.output, [&](int fd) {
    struct stat about {};
    output.fd = fd;
    output.positioned = ::fstat(fd, &about) == 0 && S_ISREG(about.st_mode);
    return run(output);
  });
}

}  // namespace

void RunFileJob(const Arguments& arguments, const CheckedSettings& settings, const Job& job, int threads,
                const std::function<void(Stage)>& stage) {
  const bool copy = arguments.action == Action::Copy;
  if (!copy && arguments.action != Action::Cmy && arguments.action != Action::Rgb) return;
  // The built-in picture, and settings that sample nothing (drawn from the
  // settings alone), go the whole way.
  if (!job.input || (!copy && settings.warning) || WholePictureForced())
    return RunWholePicture(arguments, settings, job, threads, stage);
  // BMP file to BMP file: read, transformed and written a band at a time.
  if (RunBmpBandJob(arguments, settings.values, job, threads, stage, {BandBytes()})) return;

  PipelineSettings pipeline;
  if (!copy) pipeline.kind = arguments.action == Action::Cmy ? line_art::StripeKind::Cmy : line_art::StripeKind::Rgb;
  pipeline.settings = &settings.values;
  pipeline.threads = threads;
  pipeline.band_bytes = BandBytes();
  PipelineOutput output;
  output.format = job.format;
  output.quality = arguments.quality;
  output.quality_given = arguments.quality_given;
  output.keep_metadata = !arguments.strip;
  const Background background = BackgroundOf(arguments, settings);
  DecodeRequest request;
  request.red = background.red;
  request.green = background.green;
  request.blue = background.blue;
  request.max_pixels = arguments.max_pixels;

  stage(Stage::Reading);
  const bool from_stdin = *job.input == kStandardStream;
  const files::InputFile file = from_stdin ? files::InputFile(STDIN_FILENO) : files::InputFile(*job.input);
  if (!file.Regular()) {
    // A stream is read once: its first bytes say which way it goes.
    std::vector<std::uint8_t> head = ReadStreamHead(file);
    if (head.empty() || StartsAsBmp(head))
      return FinishWholePicture(arguments, settings, job, threads, stage,
                                ReadBmpStream(file, std::move(head), arguments.max_pixels), {});
    SetStreamRequest(file, head, request);
    return WithOutput(
        job, output, [&](const PipelineOutput& out) { return RunDecodedPipeline(request, *job.input, pipeline, out); });
  }
  std::uint8_t head[2] = {};
  const std::size_t head_size = file.ReadAt(0, head);
  // A file of 0 bytes is no picture, as for the window.
  if (head_size == 0 || StartsAsBmp({head, head_size})) {
    // An uncompressed BMP file is read a band at a time; run-length data
    // and small files are read whole by the BMP reader.
    const std::optional<files::BmpPixelArray> array = files::FindBmpPixelArray(file);
    if (array) {
      const picture::PictureFormat& format = array->format;
      if (std::uint64_t{static_cast<std::uint32_t>(format.width)} * static_cast<std::uint32_t>(format.height) >
          arguments.max_pixels)
        throw TooManyPixelsError(format.width, format.height, arguments.max_pixels);
      // Every uncompressed form streams into the other formats; into a BMP
      // file, 24 bits go the band job's way (above) and the other forms,
      // once transformed, are 24-bit bands too, while their copy keeps its
      // own form and goes whole.
      const bool plain = format.bits_per_pixel == 24 && format.compression == picture::kCompressionNone;
      if (format.width > 0 && format.height > 0 && (job.format != OutputFormat::Bmp || (!plain && !copy)))
        return WithOutput(job, output,
                          [&](const PipelineOutput& out) { return RunBmpPipeline(file, *array, pipeline, out); });
    }
    return RunWholePicture(arguments, settings, job, threads, stage);
  }
  request.path = job.input->c_str();
  WithOutput(job, output,
             [&](const PipelineOutput& out) { return RunDecodedPipeline(request, *job.input, pipeline, out); });
}

}  // namespace cli
