// save_copy IN OUT [named]: loads a BMP file and saves it again, with the
// named temporary of file systems that have no unnamed files when asked.
// The signal script drives it; the command-line tool does the same with an
// unnamed temporary.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "files/bmp_files.h"
#include "files/file_io.h"
#include "picture/bmp_reader.h"
#include "picture/bmp_writer.h"
#include "platform/exceptions.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: save_copy IN OUT [named]\n", stderr);
    return 2;
  }
  const auto kind = argc > 3 && std::string(argv[3]) == "named" ? files::TemporaryKind::Named
                                                                : files::TemporaryKind::UnnamedWherePossible;
  try {
    const picture::Picture picture = files::LoadBmpFile(argv[1]);
    const auto bytes = picture::EncodeBmp(picture);
    const auto write_all = [&](int fd) {
      for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
      }
      return true;
    };
    files::ReplaceFileWith(argv[2], write_all, kind);
  } catch (const platform::Exception& e) {
    std::fprintf(stderr, "%s\n", e.Message().c_str());
    return 1;
  }
  return 0;
}
