// File names that come from a peer, made fit to be stored here, and free names in a folder that
// are claimed without ever replacing or following what is already there.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace kiv::transfer {

// One name part (never holding "/"): trailing dots and blanks go ("arquivo" when nothing is
// left), and a name whose stem is reserved on some systems (CON, PRN, AUX, NUL, CONIN$, CONOUT$,
// COM0–9, LPT0–9, in any case) gets a leading underscore.
std::string clean_name(std::string_view part);

// The name a received file is stored under: the last normal component of the announced name
// read as a path (a/b/c.txt → c.txt, ../../x → x), cleaned; "arquivo" when there is none. A NUL
// in the name, which no file name can hold, is an error.
Result<std::string> received_name(std::string_view announced);

// "stem (n).ext": the name split at its last "." (a name whose only "." leads it, and "..",
// have no extension); n = 0 gives the name unchanged. relatorio.pdf, 2 → relatorio (2).pdf;
// a.tar.gz, 1 → a.tar (1).gz; .bashrc, 1 → .bashrc (1).
std::string numbered_name(std::string_view name, unsigned n);

// The most numbers tried for one name before giving up.
inline constexpr unsigned MAX_NUMBER = 100000;

// Only a plan (for log lines): the first n whose numbered name has no entry in `folder`. Looks
// with lstat, so a dangling link counts as taken. An error other than "no such entry" (e.g. a
// name too long) is returned as the system words it.
Result<unsigned> first_free_number(const std::filesystem::path& folder, std::string_view name);

// Makes one entry under `name` in a folder the caller knows, atomically and never over an
// existing entry (linkat, renameat2 with RENAME_NOREPLACE, open with O_EXCL, mkdir …); answers 0
// on success, else the errno value of the failure.
using Claim = std::function<int(const std::string& name)>;

// Calls `claim` with numbered_name(name, n) for n = from, from + 1, … while it answers EEXIST;
// gives the name it claimed, or the system's text of the first other failure (or "nenhum nome
// livre para {}" after MAX_NUMBER).
Result<std::string> claim_free_name(std::string_view name, const Claim& claim, unsigned from = 0);

}  // namespace kiv::transfer
