// Shortcut translation on the receiving side, between the wire's `Key` events (USB HID usages)
// and the injector: Control and Command swap between a Windows and a Mac keyboard, a fixed set of
// system shortcuts of one system becomes its counterpart on the other, the task-switcher
// modifier stays held while the user cycles, and a lone tap of the Windows key becomes the Mac's
// search shortcut. Between two machines of the same system, or when either is neither Windows
// nor macOS, keys pass unchanged.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv::input::shortcuts {

// Operating systems as the translator numbers them; any other number counts as OTHER.
inline constexpr std::uint8_t WINDOWS = 0;
inline constexpr std::uint8_t MACOS = 1;
inline constexpr std::uint8_t OTHER = 2;

// The number of the system a peer reports as its "os": MACOS for "macos", WINDOWS for "windows",
// OTHER otherwise.
std::uint8_t os_kind(std::string_view os);

// This build's system: Linux desktops follow the PC conventions (Ctrl+C, Alt+Tab, a lone Super
// opens the launcher).
inline constexpr std::uint8_t OWN_OS_KIND = WINDOWS;

// A modifier state: Control, Shift, Alt/Option, GUI (Command or the Windows key).
struct Mods {
    bool control = false, shift = false, alt = false, gui = false;
    bool operator==(const Mods&) const = default;
};

using Stroke = std::pair<std::uint8_t, bool>;  // usage, down

class Translator {
  public:
    Translator(std::uint8_t from, std::uint8_t to);

    std::vector<Stroke> translate(std::uint8_t usage, bool down);
    std::vector<Stroke> release_all();
    // Appends the modifier releases, then presses, that bring the target to `wanted`.
    void sync_modifiers(Mods wanted, bool force_gui, std::vector<Stroke>& out);

  private:
    enum class Trigger : std::uint8_t { Alt, Gui };
    struct Switcher {
        Mods held;  // its Control, Alt and GUI dictate the target's while it lasts
        Trigger trigger;
    };

    bool passes_through() const;
    Mods source_held() const;
    // The target state of the held source modifiers; drops a switcher whose trigger went up.
    Mods translated_state();
    void modifier(std::uint8_t usage, bool down, std::vector<Stroke>& out);
    void key_press(std::uint8_t usage, std::vector<Stroke>& out);
    void key_release(std::uint8_t usage, std::vector<Stroke>& out);

    std::vector<std::uint8_t> source_mods_;
    std::optional<Switcher> switcher_;
    std::map<std::uint8_t, std::uint8_t> translated_;  // source key → target key (0: none)
    Mods sent_;
    bool lone_gui_ = false;
    std::uint8_t from_, to_;
};

}  // namespace kiv::input::shortcuts
