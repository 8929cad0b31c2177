// The tool's messages in the user's language: English by default, Japanese
// (the window's own texts for the failures they share) where LC_ALL,
// LC_MESSAGES or LANG, the first of them that is set, starts with "ja".
// Through GNU gettext; the catalogue is po/ja.po.
#pragma once

#include <exception>
#include <initializer_list>
#include <string>

namespace cli {

// Chooses the language from the environment; call once, before any thread starts.
void SetUpMessages();

// The message for `msgid` in the chosen language.
const char* Tr(const char* msgid);

// `pattern` with each "%s" replaced by the next of `values`.
std::string Fill(const std::string& pattern, std::initializer_list<std::string> values);

// The one-line report of a failure (without the name in front), in the
// chosen language, ending as the window's error box ends it.
std::string FailureText(const std::exception& error);

}  // namespace cli
