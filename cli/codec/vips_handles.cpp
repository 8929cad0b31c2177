#include "cli/codec/vips_handles.h"

#include "cli/codec/resource_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace cli::codec {

namespace {

// EMFILE or ENFILE where libvips' error text (lower case) names it, or
// where no descriptor can be had now; else 0.
int FileLimitIn(const std::string& text) {
  for (const int code : {EMFILE, ENFILE}) {
    std::string reason = std::strerror(code);
    for (char& c : reason) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (text.find(reason) != std::string::npos) return code;
  }
  const int probe = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
  if (probe >= 0) {
    ::close(probe);
    return 0;
  }
  return errno == EMFILE || errno == ENFILE ? errno : 0;
}

// The system's error for libvips' temporary file ("unable to write to
// \"/tmp/vips-0-123.v\" unix error: no space left on device"), where the
// text (lower case) tells of one; else 0.
int TemporaryFailureIn(const std::string& text) {
  const std::string folder = g_get_tmp_dir();
  if (text.find("/vips-") == std::string::npos || text.find(".v\"") == std::string::npos) return 0;
  for (const int code : {ENOENT, ENOSPC, EDQUOT, EACCES, EROFS, ENOTDIR, EFBIG, EIO, EMFILE, ENFILE, ENOMEM}) {
    std::string reason = std::strerror(code);
    for (char& c : reason) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (text.find(reason) != std::string::npos) return code;
  }
  return folder.empty() ? 0 : EIO;
}

thread_local bool last_failure_unsaid = false;

}  // namespace

bool LastFailureUnsaid() { return last_failure_unsaid; }

CodecResult Fail(CodecStatus status, const char* format) {
  vips_error_clear();
  last_failure_unsaid = false;
  CodecResult result;
  result.status = status;
  result.format = format;
  return result;
}

CodecResult FailAsDamaged(const char* format) {
  CodecResult result = Fail(CodecStatus::Damaged, format);
  if (const int limit = FileLimitIn("")) {
    result.status = CodecStatus::Failed;
    result.error_code = limit;
  } else if (!RoomForLibrary()) {
    result.status = CodecStatus::OutOfMemory;  // libvips' reader for it did not load
  }
  return result;
}

CodecResult OverBudget(std::uint64_t needed, const char* format) {
  CodecResult result = Fail(CodecStatus::OverMemoryBudget, format);
  result.memory_needed = needed;
  return result;
}

CodecResult LibraryFailure(CodecStatus otherwise, const char* format) {
  std::string text = vips_error_buffer();
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto has = [&text](const char* part) { return text.find(part) != std::string::npos; };
  CodecResult result = Fail(otherwise, format);
  last_failure_unsaid = text.empty();
  if (has("out of memory") || has("insufficient memory") || has("cannot allocate memory") ||
      (has("memory") && has("alloc"))) {
    result.status = CodecStatus::OutOfMemory;
  } else if (const int code = TemporaryFailureIn(text)) {
    // libvips could not write the temporary file it holds a picture in: a
    // missing, full or unwritable $TMPDIR, not the picture.
    result.status = CodecStatus::NoTemporary;
    result.error_code = code;
    result.folder = g_get_tmp_dir();
  } else if (const int limit = otherwise == CodecStatus::Damaged ? FileLimitIn(text) : 0) {
    // A reader that could not open what it needed (a descriptor of its
    // own, a temporary): the open-files limit, told as the file's opening.
    result.status = CodecStatus::Failed;
    result.error_code = limit;
  } else if ((otherwise == CodecStatus::Damaged || otherwise == CodecStatus::WriteFailed) && !RoomForLibrary()) {
    // A reader or writer that met the address-space limit says no more than
    // that it failed (libwebp's encoder, libheif): the limit is the reason,
    // not the data.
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
