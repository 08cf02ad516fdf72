// The one update status of the process and its ledger (cached manifest, staged release, failure
// count), kept in memory only. Two locks: the operation lock serialises check, install and move
// (held across downloads); the status lock guards the ledger for short work only and is never
// held across the network, files or the event bus. Also the status's JSON form for the pages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "update/manifest.hpp"

namespace kiv::update {

struct Nada {
    bool operator==(const Nada&) const = default;
};
struct Disponivel {
    std::string versao;
    Notes notas;
    bool operator==(const Disponivel&) const = default;
};
struct Baixando {
    std::string versao;
    Notes notas;
    std::uint64_t feito = 0;
    std::uint64_t total = 0;
    bool operator==(const Baixando&) const = default;
};
struct Pronta {
    std::string versao;
    Notes notas;
    bool operator==(const Pronta&) const = default;
};
struct Instalando {
    std::string versao;
    bool operator==(const Instalando&) const = default;
};
struct Mover {
    std::optional<std::string> versao;
    bool operator==(const Mover&) const = default;
};
struct Manual {
    std::string versao;
    std::string baixar;
    bool operator==(const Manual&) const = default;
};

using Status = std::variant<Nada, Disponivel, Baixando, Pronta, Instalando, Mover, Manual>;

// A staged release awaiting installation.
struct Ready {
    std::string versao;
    std::filesystem::path folder;  // the staging folder
};

struct Ledger {
    Status status;
    std::optional<Manifest> manifest;  // the last verified manifest offering a newer release
    std::optional<Ready> ready;
    std::string failed_version;
    std::uint32_t failures = 0;
    // The newest version verified in this process: an older signed manifest served later is a
    // rollback and is not taken.
    std::optional<Version> newest_seen;
};

// Failed attempts of one version after which automatic update gives up.
inline constexpr std::uint32_t MAX_FAILURES = 3;

Status state();
// Replaces the status; emits `Changed` (after the lock is released) when it differs.
void set_status(Status status);
// Counts one failed attempt of `versao`; returns `fallback`, or `manual` from the third failure.
Status record_failure(const std::string& versao, const std::string& baixar, Status fallback);
// The manifest of the ready release (for its `urgente` flag), or nothing.
std::optional<Manifest> ready_manifest();

// Runs f on the ledger under the status lock.
template <class F>
auto with_ledger(F&& f);

// The operation lock, held for the whole of a check, an installation or a move.
std::unique_lock<std::mutex> take_operation_lock();

// The status's compact JSON form, tag key "estado".
std::string status_to_json(const Status& status);

#ifdef KIV_TEST_HOOKS
// Back to a fresh process's ledger, for tests that run several scenarios in one process.
void reset_ledger();
#endif

namespace detail {
Ledger& ledger();
std::mutex& status_lock();
}  // namespace detail

template <class F>
auto with_ledger(F&& f) {
    std::lock_guard guard(detail::status_lock());
    return std::forward<F>(f)(detail::ledger());
}

}  // namespace kiv::update
