// One picture streamed from its reader to its writer: the decoder's strips
// are gathered into bands of whole cell rows, each band is transformed on
// its own worker (cmy, rgb) or passed on as it is (copy), and the writer
// takes the bands as they are done, while the next are still being decoded.
// Memory holds a few bands plus the libraries' buffers, whatever the
// picture's size; the bytes written are those of the whole-picture path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "cli/image_codec.h"
#include "cli/progress.h"
#include "files/bmp_files.h"
#include "files/file_io.h"
#include "line_art/stripe_settings.h"
#include "line_art/stripe_transform.h"

namespace cli {

struct PipelineSettings {
  std::optional<line_art::StripeKind> kind;            // none: copy
  const line_art::StripeSettings* settings = nullptr;  // cmy and rgb: with samples (CellsHaveSamples)
  int threads = 0;                                     // the transform's (0: one per core)
  std::size_t band_bytes = std::size_t{1} << 20;       // a band holds about this many bytes, at least a cell row
  RowsDone rows_done;                                  // told as each band is written (may be empty)
};

struct PipelineOutput {
  OutputFormat format = OutputFormat::Bmp;
  int fd = -1;              // written from where it stands
  bool positioned = false;  // BMP: a regular file of our own, written at offsets
  int quality = 90;
  bool quality_given = false;
  bool keep_metadata = true;  // the input's EXIF, XMP and IPTC where the format holds them
};

// Decodes `request` through the libvips module into `output`. False, errno
// saying why, when a BMP write failed; anything else that fails is thrown
// as the whole-picture path throws it (`name`: the input, for messages).
bool RunDecodedPipeline(const DecodeRequest& request, const std::string& name, const PipelineSettings& settings,
                        const PipelineOutput& output);

// The same for an uncompressed 24-bit BMP file, read a band at a time.
bool RunBmpPipeline(const files::InputFile& file, const files::BmpPixelArray& array, const PipelineSettings& settings,
                    const PipelineOutput& output);

}  // namespace cli
