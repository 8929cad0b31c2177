// libvips' JPEG reader refuses a file on libjpeg's first warning ("premature
// end of data segment") only before it reads a strip's rows, so data that
// ends inside the last strip (the last MCU row) is filled in without a word.
// libjpeg counts its warnings in the error manager: every read of rows
// passes here (libvips' calls to libjpeg look this module up first, as
// av1_logger.cpp says), and one that gave a warning ends the reading through
// the reader's own error exit, as a corrupt-data error would.
#include <dlfcn.h>

#include <cstddef>
#include <cstdio>

// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

extern "C" __attribute__((visibility("default"))) JDIMENSION jpeg_read_scanlines(j_decompress_ptr cinfo,
                                                                                 JSAMPARRAY scanlines,
                                                                                 JDIMENSION max_lines) {
  using Real = JDIMENSION (*)(j_decompress_ptr, JSAMPARRAY, JDIMENSION);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "jpeg_read_scanlines"));
  if (!real) ERREXIT(cinfo, JERR_NOTIMPL);
  const long warnings = cinfo->err->num_warnings;
  const JDIMENSION lines = real(cinfo, scanlines, max_lines);
  if (cinfo->err->num_warnings > warnings) ERREXIT(cinfo, JERR_INPUT_EOF);
  return lines;
}
