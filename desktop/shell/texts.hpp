// The shell's own texts (tray menu, notifications, the file dialog's title) in Portuguese,
// English and Spanish, and the choice of the language: the settings' `language`, else the
// system locale.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaloom {

enum class Language { Portuguese = 0, English = 1, Spanish = 2 };

// The language a tag names: "pt…" Portuguese, "es…" Spanish (any case), anything else English.
Language language_of(std::string_view tag);

// The system locale: the first set of LANGUAGE (its first entry), LC_ALL, LC_MESSAGES, LANG;
// "" when none is.
std::string system_locale();

// The settings' language when set (even ""), else the system locale; the settings are read
// afresh at every call.
Language ui_language();

// The text of `key` in `language` with every "{d}" replaced by `value`; an unknown key gives
// the key itself (with the same replacement).
std::string text_in(Language language, std::string_view key, std::string_view value = {});

// The same in `ui_language()`.
std::string ui_text(std::string_view key, std::string_view value = {});

}  // namespace tessaloom
