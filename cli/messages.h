// The tool's messages in the user's language: English by default, Japanese
// (the window's own texts for the failures they share) where LC_ALL,
// LC_MESSAGES or LANG, the first of them that is set, starts with "ja".
// Through GNU gettext; the catalogue is po/ja.po. The system's reasons
// (strerror) follow the same choice, from the C library's own catalogue.
#pragma once

#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>

namespace cli {

// Chooses the language from the environment; call once, before any thread starts.
void SetUpMessages();

// The message for `msgid` in the chosen language.
const char* Tr(const char* msgid);

// `pattern` with each "%s" replaced by the next of `values`.
std::string Fill(const std::string& pattern, std::initializer_list<std::string> values);

// A file name as a message shows it: unchanged when it is plain text, else
// quoted as the shell's $'...' with its control characters (and bytes that
// are no UTF-8) escaped, so that a message stays one line and the name can
// be pasted back into a command.
std::string ShownName(std::string_view name);

// The one-line report of a failure (without the name in front), in the
// chosen language, ending as the window's error box ends it.
std::string FailureText(const std::exception& error);

}  // namespace cli
