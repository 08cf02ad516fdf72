// The automatic-update preference: "atualizacao.json" in the configuration folder, exactly
// {"automatica":true} or {"automatica":false}. Missing or unreadable means on.
#pragma once

#include "error.hpp"
#include "json/record.hpp"

namespace kiv::update {

struct Prefs {
    bool automatica = true;
};

// Named for what `auto` would be, which C++ reserves.
bool auto_update();
// Stores the choice (through a temporary sibling and a rename) and emits `Changed`.
Result<void> set_auto_update(bool on);

}  // namespace kiv::update

template <>
struct kiv::json::Record<kiv::update::Prefs> {
    using R = kiv::update::Prefs;
    static constexpr std::string_view name = "Prefs";
    static constexpr auto fields = std::tuple{required("automatica", &R::automatica)};
};
