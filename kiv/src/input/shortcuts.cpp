#include "input/shortcuts.hpp"

#include <algorithm>
#include <array>

#include "input/keymap.hpp"

namespace kiv::input::shortcuts {
namespace {

constexpr std::uint8_t SPACE = 0x2C;
constexpr std::uint8_t LEFT_GUI = 0xE3;

// Shift on the source: the chord needs it absent, present, or either (then it passes on).
enum class ShiftRule : std::uint8_t { Without, With, Free };
enum class Special : std::uint8_t { None, Switcher, WindowsKeyTap };

struct Chord {
    std::uint8_t from;
    Mods source;  // exact Control, Alt and GUI; Shift through `shift`
    ShiftRule shift;
    std::uint8_t key;
    Mods target;
    std::uint8_t target_key;
    Special special = Special::None;
};

constexpr Mods NONE{};
constexpr Mods CONTROL{.control = true};
constexpr Mods ALT{.alt = true};
constexpr Mods GUI{.gui = true};
constexpr Mods GUI_SHIFT{.shift = true, .gui = true};
constexpr Mods CONTROL_GUI{.control = true, .gui = true};
constexpr Mods ALT_GUI{.alt = true, .gui = true};
constexpr Mods CONTROL_SHIFT{.control = true, .shift = true};

constexpr std::uint8_t BACKSPACE = 0x2A, DELETE = 0x4C, RIGHT = 0x4F, LEFT = 0x50, DOWN = 0x51,
                       UP = 0x52, HOME = 0x4A, END = 0x4D, TAB = 0x2B, ESCAPE = 0x29;

constexpr auto CHORDS = std::to_array<Chord>({
    // A Windows keyboard driving a Mac.
    {WINDOWS, CONTROL, ShiftRule::Without, 0x1C, GUI_SHIFT, 0x1D},  // Ctrl+Y: redo
    {WINDOWS, CONTROL, ShiftRule::With, ESCAPE, ALT_GUI, ESCAPE},   // Ctrl+Shift+Esc
    {WINDOWS, CONTROL, ShiftRule::Free, BACKSPACE, ALT, BACKSPACE},
    {WINDOWS, CONTROL, ShiftRule::Free, DELETE, ALT, DELETE},
    {WINDOWS, CONTROL, ShiftRule::Free, RIGHT, ALT, RIGHT},
    {WINDOWS, CONTROL, ShiftRule::Free, LEFT, ALT, LEFT},
    {WINDOWS, CONTROL, ShiftRule::Free, DOWN, ALT, DOWN},
    {WINDOWS, CONTROL, ShiftRule::Free, UP, ALT, UP},
    {WINDOWS, CONTROL, ShiftRule::Free, HOME, GUI, UP},
    {WINDOWS, CONTROL, ShiftRule::Free, END, GUI, DOWN},
    {WINDOWS, ALT, ShiftRule::Free, TAB, GUI, TAB, Special::Switcher},
    {WINDOWS, ALT, ShiftRule::Without, 0x3D, GUI, 0x14},          // Alt+F4: quit
    {WINDOWS, GUI, ShiftRule::Without, 0x0F, CONTROL_GUI, 0x14},  // Win+L: lock
    {WINDOWS, GUI, ShiftRule::With, 0x16, GUI_SHIFT, 0x21},       // Win+Shift+S: snip
    {WINDOWS, NONE, ShiftRule::Without, 0x3E, GUI, 0x15},         // F5: reload
    {WINDOWS, NONE, ShiftRule::Without, 0x46, GUI_SHIFT, 0x20},   // Print Screen
    {WINDOWS, NONE, ShiftRule::Free, HOME, GUI, LEFT},
    {WINDOWS, NONE, ShiftRule::Free, END, GUI, RIGHT},
    // A Mac keyboard driving Windows.
    {MACOS, CONTROL_GUI, ShiftRule::Without, 0x14, GUI, 0x0F},  // lock
    {MACOS, ALT, ShiftRule::Free, BACKSPACE, CONTROL, BACKSPACE},
    {MACOS, ALT, ShiftRule::Free, DELETE, CONTROL, DELETE},
    {MACOS, ALT, ShiftRule::Free, RIGHT, CONTROL, RIGHT},
    {MACOS, ALT, ShiftRule::Free, LEFT, CONTROL, LEFT},
    {MACOS, ALT, ShiftRule::Free, DOWN, CONTROL, DOWN},
    {MACOS, ALT, ShiftRule::Free, UP, CONTROL, UP},
    {MACOS, ALT_GUI, ShiftRule::Without, ESCAPE, CONTROL_SHIFT, ESCAPE},  // force quit
    {MACOS, GUI, ShiftRule::Without, 0x10, GUI, DOWN},                    // minimise
    {MACOS, GUI, ShiftRule::Without, 0x14, ALT, 0x3D},                    // quit
    {MACOS, GUI, ShiftRule::With, 0x1D, CONTROL, 0x1C},                   // redo
    {MACOS, GUI, ShiftRule::With, 0x20, NONE, 0x46},                      // screenshot
    {MACOS, GUI, ShiftRule::With, 0x21, GUI_SHIFT, 0x16},
    {MACOS, GUI, ShiftRule::With, 0x22, GUI_SHIFT, 0x16},
    {MACOS, GUI, ShiftRule::Free, TAB, ALT, TAB, Special::Switcher},
    {MACOS, GUI, ShiftRule::Without, SPACE, NONE, 0, Special::WindowsKeyTap},  // search
    {MACOS, GUI, ShiftRule::Free, RIGHT, NONE, END},
    {MACOS, GUI, ShiftRule::Free, LEFT, NONE, HOME},
    {MACOS, GUI, ShiftRule::Free, DOWN, CONTROL, END},
    {MACOS, GUI, ShiftRule::Free, UP, CONTROL, HOME},
});

bool shift_fits(ShiftRule rule, bool shift) {
    return rule == ShiftRule::Free || shift == (rule == ShiftRule::With);
}

const Chord* find_chord(std::uint8_t from, const Mods& held, std::uint8_t key) {
    auto found = std::ranges::find_if(CHORDS, [&](const Chord& c) {
        return c.from == from && c.key == key && c.source.control == held.control &&
               c.source.alt == held.alt && c.source.gui == held.gui &&
               shift_fits(c.shift, held.shift);
    });
    return found == CHORDS.end() ? nullptr : &*found;
}

bool known(std::uint8_t system) {
    return system == WINDOWS || system == MACOS;
}

constexpr std::array<std::pair<bool Mods::*, std::uint8_t>, 4> MODIFIER_KEYS{{
    {&Mods::control, 0xE0},
    {&Mods::shift, 0xE1},
    {&Mods::alt, 0xE2},
    {&Mods::gui, LEFT_GUI},
}};

}  // namespace

std::uint8_t os_kind(std::string_view os) {
    if (os == "macos")
        return MACOS;
    if (os == "windows")
        return WINDOWS;
    return OTHER;
}

Translator::Translator(std::uint8_t from, std::uint8_t to) : from_(from), to_(to) {}

bool Translator::passes_through() const {
    return !known(from_) || !known(to_) || from_ == to_;
}

Mods Translator::source_held() const {
    Mods held;
    for (auto usage : source_mods_)
        held.*MODIFIER_KEYS[usage & 3].first = true;
    return held;
}

Mods Translator::translated_state() {
    Mods source = source_held();
    if (switcher_ && !(switcher_->trigger == Trigger::Alt ? source.alt : source.gui))
        switcher_.reset();
    if (switcher_)
        return {switcher_->held.control, source.shift, switcher_->held.alt, switcher_->held.gui};
    return {source.gui, source.shift, source.alt, source.control};
}

void Translator::sync_modifiers(Mods wanted, bool force_gui, std::vector<Stroke>& out) {
    // A Windows key pressed alone opens the Start menu on release: it goes down with the next key.
    if (to_ == WINDOWS && !force_gui && !sent_.gui)
        wanted.gui = false;
    for (auto [member, usage] : MODIFIER_KEYS) {
        if (sent_.*member && !(wanted.*member))
            out.emplace_back(usage, false);
    }
    for (auto [member, usage] : MODIFIER_KEYS) {
        if (wanted.*member && !(sent_.*member))
            out.emplace_back(usage, true);
    }
    sent_ = wanted;
}

std::vector<Stroke> Translator::translate(std::uint8_t usage, bool down) {
    std::vector<Stroke> out;
    if (passes_through())
        out.emplace_back(usage, down);
    else if (keymap::is_modifier(usage))
        modifier(usage, down, out);
    else if (down)
        key_press(usage, out);
    else
        key_release(usage, out);
    return out;
}

void Translator::modifier(std::uint8_t usage, bool down, std::vector<Stroke>& out) {
    bool gui = (usage & 3) == 3;
    if (down) {
        if (std::ranges::find(source_mods_, usage) == source_mods_.end())
            source_mods_.push_back(usage);
        lone_gui_ = gui && translated_.empty() && source_mods_.size() == 1;
    } else {
        std::erase(source_mods_, usage);
    }
    if (translated_.empty())
        sync_modifiers(translated_state(), false, out);
    if (!down && gui && lone_gui_ && from_ == WINDOWS) {
        lone_gui_ = false;
        Mods restore = sent_;
        sync_modifiers(GUI, true, out);
        out.emplace_back(SPACE, true);
        out.emplace_back(SPACE, false);
        sync_modifiers(restore, false, out);
    }
}

void Translator::key_press(std::uint8_t usage, std::vector<Stroke>& out) {
    lone_gui_ = false;
    Mods source = source_held();
    const Chord* chord = find_chord(from_, source, usage);
    if (!chord) {
        sync_modifiers(translated_state(), true, out);
        out.emplace_back(usage, true);
        translated_[usage] = usage;
        return;
    }
    if (chord->special == Special::WindowsKeyTap) {
        Mods restore = sent_;
        sync_modifiers(NONE, true, out);
        out.emplace_back(LEFT_GUI, true);
        out.emplace_back(LEFT_GUI, false);
        sync_modifiers(restore, true, out);
        translated_[usage] = 0;
        return;
    }
    if (chord->special == Special::Switcher)
        switcher_ = Switcher{chord->target, from_ == WINDOWS ? Trigger::Alt : Trigger::Gui};
    Mods target = chord->target;
    if (chord->shift == ShiftRule::Free)
        target.shift = source.shift;
    sync_modifiers(target, true, out);
    out.emplace_back(chord->target_key, true);
    translated_[usage] = chord->target_key;
}

void Translator::key_release(std::uint8_t usage, std::vector<Stroke>& out) {
    lone_gui_ = false;
    std::uint8_t target = usage;
    if (auto found = translated_.find(usage); found != translated_.end()) {
        target = found->second;
        translated_.erase(found);
    }
    if (target != 0)
        out.emplace_back(target, false);
    if (translated_.empty())
        sync_modifiers(translated_state(), false, out);
}

std::vector<Stroke> Translator::release_all() {
    std::vector<Stroke> out;
    for (auto [source, target] : translated_) {
        if (target != 0)
            out.emplace_back(target, false);
    }
    translated_.clear();
    source_mods_.clear();
    switcher_.reset();
    lone_gui_ = false;
    if (!passes_through())
        sync_modifiers(NONE, false, out);
    return out;
}

}  // namespace kiv::input::shortcuts
