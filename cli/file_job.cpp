#include "cli/file_job.h"

#include <utility>

#include "cli/picture_24.h"
#include "cli/image_files.h"
#include "line_art/stripe_transform.h"
#include "main_window/picture/bmp_reader.h"
#include "main_window/picture/bmp_writer.h"
#include "resources/builtin_picture.h"

namespace cli {

using pictures::Picture;
using pictures::PictureCanvas;

namespace {

Picture Load(const std::optional<std::string>& input) {
  if (!input) return pictures::ReadBmp(resources::BuiltinPictureFile());
  if (IsQtInput(*input)) return ReadImageFile(*input);
  return pictures::LoadBmpFile(*input);
}

void Save(const Picture& picture, const std::string& output) {
  if (IsPngOutput(output)) return SavePngFile(picture, output);
  pictures::SaveBmpFile(picture, output);
}

}  // namespace

void RunFileJob(const Arguments& arguments, const std::optional<std::string>& input, const std::string& output) {
  Picture source = Load(input);
  Picture result;
  switch (arguments.action) {
    case Action::Cmy:
    case Action::Rgb: {
      const auto transform = arguments.action == Action::Cmy ? line_art::TransformToCmy : line_art::TransformToRgb;
      if (source.HasBgrRows()) {
        // The transform reads every row of plain 24- and 32-bit pixels before
        // it writes it, so the picture can be its own source: the same
        // result as the window's, with one pixel array instead of two.
        PictureCanvas canvas(source);
        transform(arguments.fields, source.Width(), source.Height(), canvas, canvas);
        result = std::move(source);
        break;
      }
      // As the window does it: the working image starts as a copy of the
      // source (sharing its pixels), the transform reads the source and
      // draws on the working image, and the working image is saved.
      Picture working = source;
      PictureCanvas source_canvas(source);
      PictureCanvas working_canvas(working);
      transform(arguments.fields, working.Width(), working.Height(), source_canvas, working_canvas);
      result = std::move(working);
      break;
    }
    case Action::Copy:
      result = arguments.copy_as_24_bit ? To24Bit(source) : source;
      break;
    default:
      return;
  }
  // The source is not needed for writing; freeing it first keeps the peak
  // at two pixel arrays while the writer builds the file.
  source = Picture();
  Save(result, output);
}

}  // namespace cli
