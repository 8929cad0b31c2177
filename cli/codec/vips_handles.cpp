#include "cli/codec/vips_handles.h"

#include <cctype>
#include <cerrno>
#include <string>

namespace cli::codec {

CodecResult Fail(CodecStatus status, const char* format) {
  vips_error_clear();
  CodecResult result;
  result.status = status;
  result.format = format;
  return result;
}

CodecResult LibraryFailure(CodecStatus otherwise, const char* format) {
  std::string text = vips_error_buffer();
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto has = [&text](const char* part) { return text.find(part) != std::string::npos; };
  CodecResult result = Fail(otherwise, format);
  if (has("out of memory") || has("insufficient memory") || has("cannot allocate memory") ||
      (has("memory") && has("alloc"))) {
    result.status = CodecStatus::OutOfMemory;
  } else if (has("thread")) {
    // libvips reports only that a thread could not be made; the system's
    // reason for that is a limit on processes or memory.
    result.status = CodecStatus::NoThread;
    result.error_code = EAGAIN;
  }
  return result;
}

}  // namespace cli::codec
