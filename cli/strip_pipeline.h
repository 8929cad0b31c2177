// The one loop every job runs: a source yields a picture's rows in strips,
// they are gathered into bands of whole cell rows, each band is transformed
// on its own worker (cmy, rgb) or passed on as it is (copy), and a sink takes
// the bands as they are done, while the next are still being read. Sources:
// a BMP read a band at a time at any place (bmp_source.h: several workers
// read, paint and write bands at once) and the libvips module, which decodes
// strip by strip from the top. Sinks: a BMP file (bmp_file_sink.h), a
// picture in memory, and the libvips module's writers, which take rows in
// order. Memory holds a few bands plus the libraries' buffers, whatever the
// picture's size; the bytes written are those the whole picture would give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "cli/bmp_source.h"
#include "cli/image_codec.h"
#include "cli/image_format.h"
#include "cli/progress.h"
#include "line_art/stripe_settings.h"
#include "line_art/stripe_transform.h"

namespace cli {

// The form a BMP source's rows take in the bands (a decoder's are always
// plain 24-bit rows).
enum class RowForm {
  Own,      // as the file stores them: a copy into BMP keeps its form
  Plain24,  // a plain 24-bit file's own rows, other forms turned into fresh 24-bit rows
  Fresh24,  // fresh 24-bit bottom-up rows whatever the file (copy --bpp 24)
};

struct PipelineSettings {
  std::optional<line_art::StripeKind> kind;            // none: copy
  const line_art::StripeSettings* settings = nullptr;  // cmy and rgb: with samples (CellsHaveSamples)
  int threads = 0;                                     // the transform's and the BMP reading's (0: one per core)
  std::size_t band_bytes = std::size_t{1} << 20;       // a band holds about this many bytes, at least a cell row
  RowForm rows = RowForm::Plain24;
  RowsDone rows_done;  // told as each band is written (may be empty)
};

struct PipelineSource {
  const BmpSource* bmp = nullptr;         // a BMP read a band at a time, or
  const DecodeRequest* decode = nullptr;  // what the libvips module decodes
  const std::string* name = nullptr;      // the input, for messages
};

struct PipelineOutput {
  OutputFormat format = OutputFormat::Bmp;
  int fd = -1;              // written from where it stands
  bool positioned = false;  // BMP: a regular file of our own, written at offsets
  int quality = 90;
  bool quality_given = false;
  bool keep_metadata = true;  // the input's EXIF, XMP and IPTC where the format holds them
  // Instead of a file: the rows gathered into a picture of their form, with
  // what the input carries besides.
  picture::Picture* picture = nullptr;
  PictureMetadata* metadata = nullptr;
  // Carried into the writer: a picture gathered before (its metadata).
  const PictureMetadata* carried = nullptr;
};

// Runs the loop. False, errno saying why, when a BMP write failed; anything
// else that fails is thrown: the decoder's failures as ThrowDecodeFailure
// throws them, the writer's as ThrowEncodeFailure (image_files.h).
bool RunPipeline(const PipelineSource& source, const PipelineSettings& settings, const PipelineOutput& output);

}  // namespace cli
