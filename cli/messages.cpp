#include "cli/messages.h"

#include <libintl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/cli_errors.h"
#include "platform/exceptions.h"
#include "platform/report_text.h"
#include "platform/system_text.h"

namespace cli {

namespace {

constexpr const char* kDomain = "quellmark-cli";
bool translated = false;

bool JapaneseWanted() {
  // POSIX order: the first of these that is set and not empty decides.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return std::string_view(value).starts_with("ja");
  }
  return false;
}

// Beside the tool (a build tree), then the installation's share/locale,
// then where the build meant to install it.
std::string CatalogueDir() {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path tool = fs::read_symlink("/proc/self/exe", error).parent_path();
  std::vector<fs::path> places;
  if (!error) places = {tool / "locale", tool / QUELLMARK_LOCALE_DIR_FROM_TOOL};
  places.push_back(QUELLMARK_LOCALE_DIR);
  for (const auto& place : places)
    if (fs::exists(place / "ja" / "LC_MESSAGES" / (std::string(kDomain) + ".mo"), error)) return place.string();
  return QUELLMARK_LOCALE_DIR;
}

std::string PlatformText(const platform::Exception& error) {
  const auto& args = error.Arguments();
  if (dynamic_cast<const platform::EConvertError*>(&error) && args.size() == 1)
    return Fill(Tr("'%s' is not an integer"), {ShownName(args[0])});
  if (dynamic_cast<const platform::EDivByZero*>(&error)) return Tr("Division by zero");
  if (dynamic_cast<const platform::EFOpenError*>(&error) && args.size() == 2)
    return Fill(Tr("Cannot open file %s. %s"), {ShownName(args[0]), args[1]});
  if (dynamic_cast<const platform::EReadError*>(&error)) return Tr("Stream read error");
  if (dynamic_cast<const platform::EInvalidGraphic*>(&error)) return Tr("Bitmap image is not valid");
  if (dynamic_cast<const platform::EOSError*>(&error) && args.size() == 2) {
    // The window's box shows the code and the text on two lines; a line of
    // a terminal says the same in one, and a refused picture is memory.
    if (args[0] == std::to_string(ENOMEM)) return Tr("Out of memory");
    return Fill(Tr("System error. Code: %s. %s"), {args[0], args[1]});
  }
  if (dynamic_cast<const platform::EFCreateError*>(&error) && args.size() == 2)
    return Fill(Tr("Cannot create file \"%s\". %s"), {ShownName(args[0]), args[1]});
  if (dynamic_cast<const platform::EWriteError*>(&error)) {
    if (args.size() == 1) return Fill(Tr("Stream write error: %s"), {args[0]});
    return Tr("Stream write error");
  }
  if (dynamic_cast<const platform::EOutOfMemory*>(&error)) return Tr("Out of memory");
  // With a system text, its message is that text alone.
  if (dynamic_cast<const platform::EOutOfResources*>(&error) && args.empty() &&
      error.Message() == platform::EOutOfResources().Message())
    return Tr("Out of system resources");
  return error.Message();
}

std::string Text(const std::exception& error) {
  if (dynamic_cast<const std::bad_alloc*>(&error)) return Tr("Out of memory");
  if (const auto* e = dynamic_cast<const platform::Exception*>(&error)) return PlatformText(*e);
  if (dynamic_cast<const NotAPictureError*>(&error))
    return Tr("Not a picture in a format this tool reads: BMP, PNG, JPEG, TIFF, WebP, GIF or HEIF");
  if (const auto* e = dynamic_cast<const DamagedPictureError*>(&error))
    return Fill(Tr("The %s data is damaged or cut short"), {e->Format()});
  if (const auto* e = dynamic_cast<const TooLargeForFormatError*>(&error))
    return Fill(Tr("Too large for %s, which holds at most %s pixels a side"),
                {e->Format(), std::to_string(e->Limit())});
  if (const auto* e = dynamic_cast<const NoSuchFrameError*>(&error))
    return Fill(Tr("The picture has no frame %s: its frames are 0 to %s"),
                {std::to_string(e->Frame()), std::to_string(e->Frames() - 1)});
  if (const auto* e = dynamic_cast<const OneFrameFormatError*>(&error))
    return Fill(Tr("The picture has %s frames and %s holds one: --frame N picks one, or write WebP, GIF or TIFF"),
                {std::to_string(e->Frames()), e->Format()});
  if (const auto* e = dynamic_cast<const FrameSizeError*>(&error))
    return Fill(Tr("Frame %s is %s × %s pixels, frame 0 %s × %s: frames of different sizes make no animation; "
                   "--frame N picks one"),
                {std::to_string(e->Frame()), std::to_string(e->Sizes()[0]), std::to_string(e->Sizes()[1]),
                 std::to_string(e->Sizes()[2]), std::to_string(e->Sizes()[3])});
  if (const auto* e = dynamic_cast<const TilesTooLargeError*>(&error))
    return Fill(Tr("The TIFF's tiles of %s × %s pixels are larger than libvips reads"),
                {std::to_string(e->Width()), std::to_string(e->Height())});
  if (const auto* e = dynamic_cast<const TemporaryFileError*>(&error))
    return Fill(Tr("Cannot write libvips' temporary file in %s: %s"),
                {ShownName(e->Folder()), platform::SystemText(e->Code())});
  if (const auto* e = dynamic_cast<const MemoryBudgetError*>(&error)) {
    constexpr std::uint64_t kMiB = 1 << 20;
    return Fill(Tr("Reading or writing the picture whole would take %s MiB of memory, more than the limit of %s MiB; "
                   "--max-memory raises it"),
                {std::to_string((e->Needed() + kMiB - 1) / kMiB), std::to_string(e->Budget() / kMiB)});
  }
  if (const auto* e = dynamic_cast<const TooManyPixelsError*>(&error))
    return Fill(Tr("The picture is %s × %s pixels, more than the limit of %s; --max-pixels raises it"),
                {std::to_string(e->Width()), std::to_string(e->Height()), std::to_string(e->Limit())});
  if (const auto* e = dynamic_cast<const OutputWriteError*>(&error)) {
    if (e->Code() == ENOMEM) return Tr("Out of memory");
    if (e->Code() != 0) return Fill(Tr("Stream write error: %s"), {platform::SystemText(e->Code())});
    return Tr("Stream write error");
  }
  if (const auto* e = dynamic_cast<const ThreadStartError*>(&error))
    return Fill(Tr("Cannot start a thread: %s"), {platform::SystemText(e->Code())});
  if (dynamic_cast<const CodecMissingError*>(&error))
    return Fill(Tr("The support for formats other than BMP is not installed: %s"), {error.what()});
  // The library's own text is English and may span lines; the code says
  // the same in the user's language.
  if (const auto* e = dynamic_cast<const std::system_error*>(&error)) {
    const std::error_category& category = e->code().category();
    if (category == std::generic_category() || category == std::system_category()) {
      if (e->code().value() == ENOMEM) return Tr("Out of memory");
      return Fill(Tr("System error. Code: %s. %s"),
                  {std::to_string(e->code().value()), platform::SystemText(e->code().value())});
    }
  }
  return error.what();
}

// The length of the UTF-8 sequence at `i`, 0 where none starts there.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF)
    length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF)
    length = 3, low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
  else if (lead >= 0xF0 && lead <= 0xF4)
    length = 4, low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
  else
    return 0;
  if (i + length > text.size() || byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return length;
}

}  // namespace

void SetUpMessages() {
  if (!JapaneseWanted()) return;
  // The user's locale where it is installed; else C.UTF-8, where gettext
  // still follows LANGUAGE (it heeds it for any locale but plain "C"). The
  // character type decides the character set of the C library's reasons,
  // the messages category whether they are translated at all. Numbers stay
  // as the C locale writes them.
  if (!std::setlocale(LC_CTYPE, "")) std::setlocale(LC_CTYPE, "C.UTF-8");
  if (!std::setlocale(LC_MESSAGES, "")) std::setlocale(LC_MESSAGES, "C.UTF-8");
  ::setenv("LANGUAGE", "ja", 1);
  ::bindtextdomain(kDomain, CatalogueDir().c_str());
  // Our texts and the system's reasons in UTF-8 alike, whatever the
  // locale's own character set, so that one line never mixes two.
  ::bind_textdomain_codeset(kDomain, "UTF-8");
  ::bind_textdomain_codeset("libc", "UTF-8");
  translated = true;
}

const char* Tr(const char* msgid) { return translated ? ::dgettext(kDomain, msgid) : msgid; }

std::string Fill(const std::string& pattern, std::initializer_list<std::string> values) {
  std::string text;
  auto next = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.compare(i, 2, "%s") == 0 && next != values.end()) {
      text += *next++;
      ++i;
    } else {
      text += pattern[i];
    }
  }
  return text;
}

std::string ShownName(std::string_view name) {
  // C0 controls, DEL, C1 controls (U+0080 to U+009F) and bytes of no UTF-8
  // sequence are escaped, byte by byte; everything else stands as it is.
  const auto escaped_at = [&](std::size_t i, std::size_t length) {
    const auto lead = static_cast<unsigned char>(name[i]);
    return length == 0 || lead < 0x20 || lead == 0x7F ||
           (lead == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0);
  };
  bool plain = true;
  for (std::size_t i = 0; plain && i < name.size();) {
    const std::size_t length = Utf8Length(name, i);
    plain = !escaped_at(i, length);
    i += length;
  }
  if (plain) return std::string(name);

  std::string shown = "$'";
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t length = Utf8Length(name, i);
    if (!escaped_at(i, length)) {
      if (name[i] == '\\' || name[i] == '\'') shown += '\\';
      shown.append(name.substr(i, length));
      i += length;
      continue;
    }
    for (const std::size_t end = i + (length == 0 ? 1 : length); i < end; ++i) {
      const auto c = static_cast<unsigned char>(name[i]);
      if (c == '\n')
        shown += "\\n";
      else if (c == '\t')
        shown += "\\t";
      else if (c == '\r')
        shown += "\\r";
      else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        shown += hex;
      }
    }
  }
  return shown + "'";
}

std::string FailureText(const std::exception& error) { return platform::ReportText(Text(error)); }

}  // namespace cli
