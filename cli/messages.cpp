#include "cli/messages.h"

#include <libintl.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string_view>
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
    return Fill(Tr("'%s' is not an integer"), {args[0]});
  if (dynamic_cast<const platform::EDivByZero*>(&error)) return Tr("Division by zero");
  if (dynamic_cast<const platform::EFOpenError*>(&error) && args.size() == 2)
    return Fill(Tr("Cannot open file %s. %s"), {args[0], args[1]});
  if (dynamic_cast<const platform::EReadError*>(&error)) return Tr("Stream read error");
  if (dynamic_cast<const platform::EInvalidGraphic*>(&error)) return Tr("Bitmap image is not valid");
  if (dynamic_cast<const platform::EOSError*>(&error) && args.size() == 2)
    return Fill(Tr("System error. Code: %s.\r\n%s"), {args[0], args[1]});
  if (dynamic_cast<const platform::EFCreateError*>(&error) && args.size() == 2)
    return Fill(Tr("Cannot create file \"%s\". %s"), {args[0], args[1]});
  if (dynamic_cast<const platform::EWriteError*>(&error)) return Tr("Stream write error");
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
    return Fill(Tr("Too large for %s, which holds at most %s pixels a side"), {e->Format(), std::to_string(e->Limit())});
  if (const auto* e = dynamic_cast<const TooManyPixelsError*>(&error))
    return Fill(Tr("The picture is %s × %s pixels, more than the limit of %s; --max-pixels raises it"),
                {std::to_string(e->Width()), std::to_string(e->Height()), std::to_string(e->Limit())});
  if (const auto* e = dynamic_cast<const OutputWriteError*>(&error)) {
    if (e->Code() != 0) return Fill(Tr("Stream write error: %s"), {platform::SystemText(e->Code())});
    return Tr("Stream write error");
  }
  if (const auto* e = dynamic_cast<const ThreadStartError*>(&error))
    return Fill(Tr("Cannot start a thread: %s"), {platform::SystemText(e->Code())});
  if (dynamic_cast<const CodecMissingError*>(&error))
    return Fill(Tr("The support for formats other than BMP is not installed: %s"), {error.what()});
  return error.what();
}

}  // namespace

void SetUpMessages() {
  if (!JapaneseWanted()) return;
  // The catalogue's texts in UTF-8 whatever the locale's own character set,
  // and also where no Japanese locale is installed: gettext then follows
  // LANGUAGE, which it heeds for any locale but plain "C".
  if (!std::setlocale(LC_MESSAGES, "")) std::setlocale(LC_MESSAGES, "C.UTF-8");
  ::setenv("LANGUAGE", "ja", 1);
  // The system's error texts stay as the tool has always quoted them, in
  // English, whatever translations of the C library are installed.
  ::bindtextdomain("libc", "/nonexistent");
  ::bindtextdomain(kDomain, CatalogueDir().c_str());
  ::bind_textdomain_codeset(kDomain, "UTF-8");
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

std::string FailureText(const std::exception& error) { return platform::ReportText(Text(error)); }

}  // namespace cli
