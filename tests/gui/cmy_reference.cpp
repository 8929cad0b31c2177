// Writes, as a BMP file, what "transform to CMY" with the start fields makes
// of the built-in picture: the end-to-end test compares the screen with it.
//
//   gui_cmy_reference OUTPUT.bmp
#include <cstdio>
#include <exception>

#include "files/bmp_files.h"
#include "line_art/stripe_transform.h"
#include "main_window/picture/bmp_reader.h"
#include "main_window/picture/bmp_writer.h"
#include "resources/builtin_picture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gui_cmy_reference OUTPUT.bmp\n");
    return 2;
  }
  try {
    const pictures::Picture source = pictures::ReadBmp(resources::BuiltinPictureFile());
    pictures::Picture working = source;
    pictures::Picture read = source;
    pictures::PictureCanvas working_canvas(working);
    const pictures::PictureCanvas read_canvas(read);
    line_art::TransformToCmy({}, working.Width(), working.Height(), read_canvas, working_canvas);
    pictures::SaveBmpFile(working, argv[1]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "gui_cmy_reference: %s\n", error.what());
    return 1;
  }
  return 0;
}
