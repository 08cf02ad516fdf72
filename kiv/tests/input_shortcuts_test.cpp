// Shortcut translation: the scenarios users meet and every chord of both tables, with and
// without Shift.
#include <gtest/gtest.h>

#include "input/shortcuts.hpp"

namespace kiv::input::shortcuts {
namespace {

constexpr std::uint8_t CTRL = 0xE0, SHIFT = 0xE1, ALT = 0xE2, GUI = 0xE3;
constexpr std::uint8_t RCTRL = 0xE4;
constexpr std::uint8_t C = 0x06, E = 0x08, X = 0x1B, Y = 0x1C, TAB = 0x2B, SPACE = 0x2C,
                       BACKSPACE = 0x2A;

using Strokes = std::vector<Stroke>;

Stroke down(std::uint8_t usage) {
    return {usage, true};
}
Stroke up(std::uint8_t usage) {
    return {usage, false};
}

// Feeds strokes and gathers everything the translator answers.
Strokes feed(Translator& t, const Strokes& strokes) {
    Strokes out;
    for (auto [usage, pressed] : strokes) {
        auto more = t.translate(usage, pressed);
        out.insert(out.end(), more.begin(), more.end());
    }
    return out;
}

TEST(Translator, WindowsToMacCopy) {
    Translator t(WINDOWS, MACOS);
    EXPECT_EQ(feed(t, {down(CTRL)}), Strokes{down(GUI)});
    EXPECT_EQ(feed(t, {down(C), up(C)}), (Strokes{down(C), up(C)}));
    EXPECT_EQ(feed(t, {up(CTRL)}), Strokes{up(GUI)});
}

TEST(Translator, WindowsToMacTaskSwitcherHoldsCommand) {
    Translator t(WINDOWS, MACOS);
    EXPECT_EQ(feed(t, {down(ALT)}), Strokes{down(ALT)});
    EXPECT_EQ(feed(t, {down(TAB)}), (Strokes{up(ALT), down(GUI), down(TAB)}));
    EXPECT_EQ(feed(t, {up(TAB), down(TAB), up(TAB), down(TAB), up(TAB)}),
              (Strokes{up(TAB), down(TAB), up(TAB), down(TAB), up(TAB)}));
    EXPECT_EQ(feed(t, {up(ALT)}), Strokes{up(GUI)});
}

TEST(Translator, LoneWindowsKeyTapSearchesOnTheMac) {
    Translator t(WINDOWS, MACOS);
    EXPECT_EQ(feed(t, {down(GUI), up(GUI)}),
              (Strokes{down(CTRL), up(CTRL), down(GUI), down(SPACE), up(SPACE), up(GUI)}));
    EXPECT_EQ(feed(t, {down(GUI), down(E), up(E), up(GUI)}),
              (Strokes{down(CTRL), down(E), up(E), up(CTRL)}));
}

TEST(Translator, MacToWindowsHoldsTheWindowsKeyBack) {
    Translator t(MACOS, WINDOWS);
    EXPECT_TRUE(feed(t, {down(CTRL), up(CTRL)}).empty());
    EXPECT_EQ(feed(t, {down(CTRL), down(X), up(X), up(CTRL)}),
              (Strokes{down(GUI), down(X), up(X), up(GUI)}));
    EXPECT_EQ(feed(t, {down(GUI), down(C)}), (Strokes{down(CTRL), down(C)}));
}

TEST(Translator, MacToWindowsCommandSpaceTapsTheWindowsKey) {
    Translator t(MACOS, WINDOWS);
    EXPECT_EQ(feed(t, {down(GUI), down(SPACE)}),
              (Strokes{down(CTRL), up(CTRL), down(GUI), up(GUI), down(CTRL)}));
    EXPECT_TRUE(feed(t, {up(SPACE)}).empty());
}

TEST(Translator, RedoNeedsControlAlone) {
    Translator t(WINDOWS, MACOS);
    EXPECT_EQ(feed(t, {down(CTRL), down(SHIFT), down(Y)}),
              (Strokes{down(GUI), down(SHIFT), down(Y)}));
}

TEST(Translator, SameOrUnknownSystemsPassEverything) {
    Strokes keys{down(CTRL), down(C), up(C), up(CTRL), down(GUI), up(GUI)};
    for (auto [from, to] : {std::pair{WINDOWS, WINDOWS},
                            {MACOS, MACOS},
                            {OTHER, MACOS},
                            {WINDOWS, OTHER},
                            {std::uint8_t(9), MACOS}}) {
        Translator t(from, to);
        EXPECT_EQ(feed(t, keys), keys);
        EXPECT_TRUE(t.release_all().empty());
    }
}

TEST(Translator, SystemNamedByThePeer) {
    const std::pair<const char*, std::uint8_t> kinds[] = {{"macos", MACOS}, {"windows", WINDOWS},
                                                          {"linux", OTHER}, {"Windows", OTHER},
                                                          {"", OTHER},      {"macOS", OTHER}};
    for (auto [os, code] : kinds)
        EXPECT_EQ(os_kind(os), code) << os;
}

TEST(Translator, ReleaseAllLetsGoOfKeysThenModifiers) {
    Translator t(WINDOWS, MACOS);
    feed(t, {down(CTRL), down(BACKSPACE)});
    EXPECT_EQ(t.release_all(), (Strokes{up(BACKSPACE), up(ALT)}));
    EXPECT_TRUE(t.release_all().empty());
}

TEST(Translator, ModifierChangesWaitForTranslatedKeys) {
    Translator t(WINDOWS, MACOS);
    feed(t, {down(RCTRL), down(C)});
    EXPECT_TRUE(feed(t, {down(SHIFT)}).empty());
    EXPECT_EQ(feed(t, {up(C)}), (Strokes{up(C), down(SHIFT)}));
}

struct ChordRow {
    std::uint8_t from;
    Mods source;  // without Shift
    enum { Without, With, Free } shift;
    std::uint8_t key;
    Mods target;  // without the Shift that a Free row passes on
    std::uint8_t target_key;
};

constexpr Mods NONE{}, CONTROL{.control = true}, ALT_{.alt = true}, GUI_{.gui = true},
    GUI_SHIFT{.shift = true, .gui = true}, CONTROL_GUI{.control = true, .gui = true},
    ALT_GUI{.alt = true, .gui = true}, CONTROL_SHIFT{.control = true, .shift = true};

std::vector<ChordRow> chord_rows() {
    std::vector<ChordRow> rows{
        {WINDOWS, CONTROL, ChordRow::Without, Y, GUI_SHIFT, 0x1D},
        {WINDOWS, CONTROL, ChordRow::With, 0x29, ALT_GUI, 0x29},
        {WINDOWS, CONTROL, ChordRow::Free, 0x4A, GUI_, 0x52},
        {WINDOWS, CONTROL, ChordRow::Free, 0x4D, GUI_, 0x51},
        {WINDOWS, ALT_, ChordRow::Free, TAB, GUI_, TAB},
        {WINDOWS, ALT_, ChordRow::Without, 0x3D, GUI_, 0x14},
        {WINDOWS, GUI_, ChordRow::Without, 0x0F, CONTROL_GUI, 0x14},
        {WINDOWS, GUI_, ChordRow::With, 0x16, GUI_SHIFT, 0x21},
        {WINDOWS, NONE, ChordRow::Without, 0x3E, GUI_, 0x15},
        {WINDOWS, NONE, ChordRow::Without, 0x46, GUI_SHIFT, 0x20},
        {WINDOWS, NONE, ChordRow::Free, 0x4A, GUI_, 0x50},
        {WINDOWS, NONE, ChordRow::Free, 0x4D, GUI_, 0x4F},
        {MACOS, CONTROL_GUI, ChordRow::Without, 0x14, GUI_, 0x0F},
        {MACOS, ALT_GUI, ChordRow::Without, 0x29, CONTROL_SHIFT, 0x29},
        {MACOS, GUI_, ChordRow::Without, 0x10, GUI_, 0x51},
        {MACOS, GUI_, ChordRow::Without, 0x14, ALT_, 0x3D},
        {MACOS, GUI_, ChordRow::With, 0x1D, CONTROL, Y},
        {MACOS, GUI_, ChordRow::With, 0x20, NONE, 0x46},
        {MACOS, GUI_, ChordRow::With, 0x21, GUI_SHIFT, 0x16},
        {MACOS, GUI_, ChordRow::With, 0x22, GUI_SHIFT, 0x16},
        {MACOS, GUI_, ChordRow::Free, TAB, ALT_, TAB},
        {MACOS, GUI_, ChordRow::Free, 0x4F, NONE, 0x4D},
        {MACOS, GUI_, ChordRow::Free, 0x50, NONE, 0x4A},
        {MACOS, GUI_, ChordRow::Free, 0x51, CONTROL, 0x4D},
        {MACOS, GUI_, ChordRow::Free, 0x52, CONTROL, 0x4A},
    };
    for (std::uint8_t key : {BACKSPACE, std::uint8_t(0x4C), std::uint8_t(0x4F), std::uint8_t(0x50),
                             std::uint8_t(0x51), std::uint8_t(0x52)}) {
        rows.push_back({WINDOWS, CONTROL, ChordRow::Free, key, ALT_, key});
        rows.push_back({MACOS, ALT_, ChordRow::Free, key, CONTROL, key});
    }
    return rows;
}

Strokes presses_of(const Mods& mods) {
    Strokes out;
    if (mods.control)
        out.push_back(down(CTRL));
    if (mods.shift)
        out.push_back(down(SHIFT));
    if (mods.alt)
        out.push_back(down(ALT));
    if (mods.gui)
        out.push_back(down(GUI));
    return out;
}

// What release_all answers with `key` and the modifiers `mods` held on the target.
Strokes releases_of(std::uint8_t key, const Mods& mods) {
    Strokes out{up(key)};
    for (auto [usage, pressed] : presses_of(mods))
        out.push_back(up(usage));
    return out;
}

TEST(Translator, EveryChordWithAndWithoutShift) {
    for (const auto& row : chord_rows()) {
        for (bool shift : {false, true}) {
            SCOPED_TRACE(testing::Message() << "from " << int(row.from) << " key 0x" << std::hex
                                            << int(row.key) << " shift " << shift);
            Mods source = row.source;
            source.shift = shift;
            Translator t(row.from, row.from == WINDOWS ? MACOS : WINDOWS);
            feed(t, presses_of(source));
            auto pressed = t.translate(row.key, true);
            ASSERT_FALSE(pressed.empty());
            bool applies = row.shift == ChordRow::Free || shift == (row.shift == ChordRow::With);
            Mods target = row.target;
            if (row.shift == ChordRow::Free)
                target.shift = shift;
            if (!applies)  // the key itself, with Control and Command swapped
                target = {source.gui, source.shift, source.alt, source.control};
            std::uint8_t key = applies ? row.target_key : row.key;
            EXPECT_EQ(pressed.back(), down(key));
            EXPECT_EQ(t.release_all(), releases_of(key, target));
        }
    }
}

}  // namespace
}  // namespace kiv::input::shortcuts
