#include "cli/file_job.h"

#include <utility>

#include "cli/bmp_band_job.h"
#include "cli/image_files.h"
#include "cli/picture_24.h"
#include "line_art/stripe_transform.h"

namespace cli {

using pictures::Picture;
using pictures::PictureCanvas;

namespace {

// The colour that transparent pixels are laid over: the background the
// transforms draw (white for copy).
Background BackgroundOf(const Arguments& arguments, const CheckedSettings& settings) {
  if (arguments.action == Action::Copy) return {};
  const platform::TColor colour = line_art::BackgroundOf(settings.values);
  return {platform::RedOf(colour), platform::GreenOf(colour), platform::BlueOf(colour)};
}

bool IsPlain24Bit(const Picture& picture) {
  return picture.Format().bits_per_pixel == 24 && picture.HasBgrRows();
}

}  // namespace

void RunFileJob(const Arguments& arguments, const CheckedSettings& settings, const Job& job, int threads,
                const std::function<void(Stage)>& stage) {
  if (RunBmpBandJob(arguments, settings.values, job, threads, stage)) return;
  if (arguments.action == Action::Copy && !arguments.copy_as_24_bit && job.input && job.format == OutputFormat::Bmp) {
    stage(Stage::Reading);
    if (CopyIntoBmpFile(*job.input, {}, arguments.max_pixels, job.output)) return;
  }
  stage(Stage::Reading);
  PictureMetadata metadata;
  Picture picture = ReadPicture(job.input, BackgroundOf(arguments, settings), threads, arguments.max_pixels,
                                arguments.strip ? nullptr : &metadata);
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
  options.metadata = &metadata;
  WritePicture(picture, job.output, job.format, options);
}

}  // namespace cli
