#include "cli/file_job.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "cli/bmp_source.h"
#include "cli/cli_errors.h"
#include "cli/frame_feed.h"
#include "cli/image_files.h"
#include "cli/strip_pipeline.h"
#include "files/file_io.h"
#include "line_art/stripe_transform.h"
#include "picture/bmp_layout.h"
#include "resources/builtin_picture.h"

namespace cli {

using picture::Picture;

namespace {

// The colour that transparent pixels are laid over: the background the
// transforms draw (copy's: --background, else white).
Background BackgroundOf(const Arguments&, const CheckedSettings& settings) {
  const platform::TColor colour = line_art::BackgroundOf(settings.values);
  return {platform::RedOf(colour), platform::GreenOf(colour), platform::BlueOf(colour)};
}

// Runs `run` on the job's output: standard output as it is, a file replaced
// whole once it is complete. Bands go to their places in a regular file; a
// device or pipe takes them in order.
template <typename Run>
void WithOutput(const Job& job, bool keep_existing, PipelineOutput& output, Run run) {
  if (job.output == kStandardStream) {
    // Standard output may stand anywhere in a file: bytes go in order.
    output.fd = STDOUT_FILENO;
    output.positioned = false;
    if (!run(output)) throw OutputWriteError(errno);
    return;
  }
  const auto write = [&](int fd) {
    struct stat about {};
    output.fd = fd;
    output.positioned = ::fstat(fd, &about) == 0 && S_ISREG(about.st_mode);
    return run(output);
  };
  if (!keep_existing) return files::ReplaceFileWith(job.output, write);
  // A file made by another program while this one was written is kept too.
  try {
    files::CreateFileWith(job.output, write);
  } catch (const files::FileExists&) {
    ThrowOutputKept(job);
  }
}

// Every frame of a picture of several, each made as the picture alone would
// be, into one animation or multi-page file.
void RunFramesJob(const Job& job, const CodecResult& frames, const DecodeRequest& request, const std::string& name,
                  const PipelineSettings& pipeline, std::optional<line_art::StripeKind> drawn_kind,
                  const line_art::StripeSettings& settings, bool keep_existing, PipelineOutput& output) {
  if (output.format != OutputFormat::Webp && output.format != OutputFormat::Gif && output.format != OutputFormat::Tiff)
    throw OneFrameFormatError(frames.frames, DisplayNameOf(output.format));
  PictureMetadata metadata;
  const auto make = [&](std::int32_t k) {
    DecodeRequest frame = request;
    frame.page = k;
    PipelineSource source{nullptr, &frame, &name};
    Picture picture;
    PipelineOutput gathered;
    gathered.picture = &picture;
    gathered.metadata = k == 0 ? &metadata : nullptr;
    PipelineSettings reading = pipeline;
    reading.rows = RowForm::Plain24;
    reading.rows_done = {};
    RunPipeline(source, reading, gathered);
    if (drawn_kind) {
      picture::PictureCanvas canvas(picture);
      line_art::FastPathOptions transform;
      transform.threads = pipeline.threads;
      line_art::RunStripeTransform(*drawn_kind, settings, picture.Width(), picture.Height(), canvas, canvas, transform);
    }
    return picture;
  };
  Picture first = make(0);
  WithOutput(job, keep_existing, output, [&](const PipelineOutput& out) {
    EncodeRequest encode;
    encode.format = EncodedFormatOf(out.format);
    encode.quality = out.quality;
    encode.quality_given = out.quality_given;
    encode.metadata = &metadata;
    encode.strip = !out.keep_metadata;
    encode.fd = out.fd;
    encode.delays = &frames.delays;
    encode.loop = frames.loop;
    EncodeFrames(encode, frames.frames, std::move(first), make);
    return true;
  });
}

}  // namespace

void RunFileJob(const Arguments& arguments, const CheckedSettings& settings, const Job& job, int threads,
                const std::function<void(Stage)>& stage, const RowsDone& rows_done, const JobOptions& options) {
  const bool copy = arguments.action == Action::Copy;
  if (!copy && arguments.action != Action::Cmy && arguments.action != Action::Rgb) return;
  std::optional<line_art::StripeKind> kind;
  if (!copy) kind = arguments.action == Action::Cmy ? line_art::StripeKind::Cmy : line_art::StripeKind::Rgb;
  // Settings that sample nothing are drawn from the settings alone, on the
  // whole picture, as the window draws them; the engine refuses them.
  const bool drawn = kind && !line_art::CellsHaveSamples(settings.values);

  PipelineSettings pipeline;
  if (!drawn) pipeline.kind = kind;
  pipeline.settings = &settings.values;
  pipeline.threads = threads;
  pipeline.band_bytes = options.band_bytes;
  pipeline.rows_done = rows_done;
  // A copy into BMP keeps the input's own form unless asked for 24 bits;
  // results, and everything libvips writes, are 24-bit.
  if (copy && job.format == OutputFormat::Bmp)
    pipeline.rows = arguments.copy_as_24_bit ? RowForm::Fresh24 : RowForm::Own;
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
  // The input opened once, and recognised once by its first bytes: a BMP by
  // our own reader, any other format by the libvips module, on the same
  // descriptor.
  std::optional<files::InputFile> file;
  std::vector<std::uint8_t> head;
  std::unique_ptr<BmpSource> bmp;
  CodecResult frames;  // one, unless the module reads several; a stream's bytes where it holds them
  const std::string name = job.input.value_or(std::string());
  if (!job.input) {
    const auto builtin = resources::BuiltinPictureFile();
    bmp = BmpSource::FromBytes({builtin.begin(), builtin.end()}, arguments.max_pixels);
  } else {
    if (*job.input == kStandardStream)
      file.emplace(STDIN_FILENO);
    else
      file.emplace(*job.input);
    head = ReadHead(*file);
    // A file of 0 bytes is no picture, as for the window.
    if (head.empty() || picture::StartsAsBmp(head)) {
      bmp = BmpSource::Open(*file, std::move(head), arguments.max_pixels);
    } else if (file->Regular() && file->Size() > 0) {
      request.path = job.input->c_str();
      request.fd = file->Descriptor();
      frames = LoadImageCodec().frames(request);
      if (frames.status != CodecStatus::Ok) ThrowDecodeFailure(frames, request, name);
    } else {
      // A stream is read once: on from its first bytes, by the decoder; or,
      // where the module holds the picture whole anyway, whole into memory
      // now, and from then on read from those bytes as a file is, a frame
      // at a time.
      SetStreamRequest(*file, head, request);
      frames = LoadImageCodec().frames(request);
      if (frames.status != CodecStatus::Ok) ThrowDecodeFailure(frames, request, name);
      if (!frames.bytes.empty()) {
        request.data = frames.bytes;
        request.stream_fd = -1;
      }
    }
  }
  if (arguments.frame) {
    if (*arguments.frame >= frames.frames) throw NoSuchFrameError(*arguments.frame, frames.frames);
    request.page = *arguments.frame;
  } else if (frames.frames > 1) {
    if (kind) stage(Stage::Transforming);
    stage(Stage::Writing);
    RunFramesJob(job, frames, request, name, pipeline, drawn ? kind : std::nullopt, settings.values,
                 arguments.no_clobber, output);
    return;
  }
  PipelineSource source{bmp.get(), bmp ? nullptr : &request, &name};

  std::unique_ptr<BmpSource> drawing;
  PictureMetadata metadata;
  if (drawn) {
    Picture picture;
    PipelineOutput gathered;
    gathered.picture = &picture;
    gathered.metadata = &metadata;
    PipelineSettings reading = pipeline;
    reading.rows = RowForm::Plain24;
    reading.rows_done = {};  // the rows are told as they are written
    RunPipeline(source, reading, gathered);
    stage(Stage::Transforming);
    picture::PictureCanvas canvas(picture);
    line_art::FastPathOptions transform;
    transform.threads = threads;
    line_art::RunStripeTransform(*kind, settings.values, picture.Width(), picture.Height(), canvas, canvas, transform);
    drawing = BmpSource::FromPicture(std::move(picture));
    source = {drawing.get(), nullptr, &name};
    pipeline.rows = RowForm::Own;
    output.carried = &metadata;
  } else if (kind) {
    stage(Stage::Transforming);
  }
  stage(Stage::Writing);
  WithOutput(job, arguments.no_clobber, output,
             [&](const PipelineOutput& out) { return RunPipeline(source, pipeline, out); });
}

}  // namespace cli
