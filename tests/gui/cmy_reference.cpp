// Writes, as a BMP file, what "transform to CMY" with the start fields makes
// of the built-in picture: the end-to-end test compares the screen with it.
//
//   gui_cmy_reference OUTPUT.bmp
#include <cstdio>
#include <exception>

#include "files/bmp_files.h"
#include "line_art/stripe_transform.h"
#include "picture/bmp_reader.h"
#include "picture/bmp_writer.h"
#include "resources/builtin_picture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gui_cmy_reference OUTPUT.bmp\n");
    return 2;
  }
  try {
    const picture::Picture source = picture::ReadBmp(resources::BuiltinPictureFile());
    picture::Picture working = source;
    picture::Picture read = source;
    picture::PictureCanvas working_canvas(working);
    const picture::PictureCanvas read_canvas(read);
    line_art::TransformToCmy({}, working.Width(), working.Height(), read_canvas, working_canvas);
    files::SaveBmpFile(working, argv[1]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "gui_cmy_reference: %s\n", error.what());
    return 1;
  }
  return 0;
}
