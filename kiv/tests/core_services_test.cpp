#include <gtest/gtest.h>

#include <thread>

#include "awake.hpp"
#include "events.hpp"
#include "home.hpp"
#include "modules.hpp"
#include "say.hpp"
#include "support/support.hpp"
#include "text.hpp"

using kiv::test::ScopedEnv;
using namespace std::chrono_literals;
namespace ev = kiv::events;

TEST(Home, FollowsKivHomeThenXdgThenHome) {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/xdg");
    ScopedEnv home("HOME", "/home/ana");
    {
        ScopedEnv kiv("KIV_HOME", "rel/dir");
        EXPECT_EQ(kiv::identity::home(), "rel/dir");  // unchanged, not made absolute
    }
    {
        ScopedEnv kiv("KIV_HOME", "");
        EXPECT_EQ(kiv::identity::home(), "");
        EXPECT_EQ(kiv::log_path(), "tessaloom.log");
    }
    {
        ScopedEnv kiv("KIV_HOME", "bad\xff");  // not UTF-8 counts as unset
        EXPECT_EQ(kiv::identity::home(), "/xdg/kiv");
    }
    ScopedEnv kiv("KIV_HOME", std::nullopt);
    EXPECT_EQ(kiv::identity::home(), "/xdg/kiv");
    {
        ScopedEnv relative("XDG_CONFIG_HOME", "not/absolute");
        EXPECT_EQ(kiv::identity::home(), "/home/ana/.config/kiv");
    }
    ScopedEnv no_xdg("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(kiv::identity::home(), "/home/ana/.config/kiv");
    ScopedEnv empty_home("HOME", "");  // falls back to the user database
    EXPECT_NE(kiv::identity::home(), ".config/kiv");
    EXPECT_EQ(kiv::identity::home().filename(), "kiv");
    EXPECT_FALSE(kiv::package::home().has_value());
}

TEST(Events, JsonFormPutsKindFirstThenFieldsInOrder) {
    struct Case {
        ev::Event event;
        const char* json;
    } cases[] = {
        {ev::Log{"a \"b\"\n"}, R"({"kind":"log","text":"a \"b\"\n"})"},
        {ev::Changed{}, R"({"kind":"changed"})"},
        {ev::ClipReceived{"Ana", "texto"},
         R"({"kind":"clipReceived","from":"Ana","what":"texto"})"},
        {ev::FileReceived{"Ana", "/d/a.txt"},
         R"({"kind":"fileReceived","from":"Ana","path":"/d/a.txt"})"},
        {ev::ControlAway{"Bia"}, R"({"kind":"controlAway","to":"Bia"})"},
        {ev::ControlBack{}, R"({"kind":"controlBack"})"},
        {ev::ControlFrom{"Bia"}, R"({"kind":"controlFrom","from":"Bia"})"},
        {ev::ControlReturned{}, R"({"kind":"controlReturned"})"},
        {ev::DragIncoming{"Bia", 3, "é.png"},
         R"({"kind":"dragIncoming","from":"Bia","count":3,"first":"é.png"})"},
        {ev::DragIncomingEnd{}, R"({"kind":"dragIncomingEnd"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ev::to_json(c.event), c.json);
}

TEST(Events, EverySubscriberSeesOneOrderAndDroppedOnesAreRemoved) {
    auto first = ev::subscribe();
    auto second = ev::subscribe();
    ev::emit(ev::ControlAway{"x"});
    ev::emit(ev::Changed{});
    for (auto* rx : {&first, &second}) {
        EXPECT_EQ(rx->try_recv().value(), ev::Event(ev::ControlAway{"x"}));
        EXPECT_EQ(rx->try_recv().value(), ev::Event(ev::Changed{}));
    }
    { auto drop = std::move(first); }
    ev::emit(ev::ControlBack{});  // must not fail on the gone subscriber
    EXPECT_EQ(second.try_recv().value(), ev::Event(ev::ControlBack{}));
    auto late = ev::subscribe();
    EXPECT_EQ(late.try_recv().error(), kiv::chan::RecvError::Empty);  // no replay
}

TEST(Text, RepairsAndEscapes) {
    EXPECT_EQ(kiv::text::from_system(nullptr), "");
    EXPECT_EQ(kiv::text::from_system("a\xffz"), "a\xEF\xBF\xBDz");
    EXPECT_EQ(kiv::text::to_system(std::string_view("a\0b", 3)), "");
    EXPECT_EQ(kiv::text::to_system("🎉 ok"), "🎉 ok");  // outside the BMP survives
    EXPECT_TRUE(kiv::text::is_utf8("ação 🎉"));
    EXPECT_FALSE(kiv::text::is_utf8("\xed\xa0\x80"));  // surrogate
    EXPECT_FALSE(kiv::text::is_utf8("\xc0\xaf"));      // overlong
    EXPECT_EQ(kiv::text::escape_control("Ana\n12 PÂNICO\x1b[2J\x7f"),
              "Ana\\n12 PÂNICO\\x1b[2J\\x7f");
}

namespace {
struct CountingBackend : kiv::awake::Backend {
    int taken = 0;
    int released = 0;
    bool take() override { return ++taken, true; }
    void release() override { ++released; }
};
}  // namespace

TEST(Awake, TakesOnceReleasesOnceAndLogsEachChange) {
    CountingBackend backend;
    kiv::awake::use_backend(&backend);
    auto bus = ev::subscribe();
    for (bool on : {true, true, false, false})
        kiv::awake::set(on);
    EXPECT_EQ(backend.taken, 1);
    EXPECT_EQ(backend.released, 1);
    std::vector<std::string> lines;
    while (auto e = bus.try_recv())
        lines.push_back(std::get<ev::Log>(*e).text);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"atividade do sistema segurada (aparelho ligado)",
                                        "atividade do sistema solta (nenhum aparelho ligado)"}));
    kiv::awake::use_backend(nullptr);
}

// Each module loads from beside libkiv.so; one that cannot be loaded is an error that names its
// file, or the entry point it lacks.
TEST(Modules, LoadOrNameWhatIsMissing) {
    for (auto [file, entry] : {std::pair{"libkiv_video.so", "kiv_video_module"},
                               std::pair{"libkiv_https.so", "kiv_https_module"},
                               std::pair{"libkiv_archive.so", "kiv_archive_module"}}) {
        auto loaded = kiv::modules::load_entry(file, entry);
        ASSERT_TRUE(loaded) << loaded.error().text();
        EXPECT_NE(*loaded, nullptr) << file;
    }
    for (auto [file, entry, named] :
         {std::tuple{"libkiv_absent.so", "kiv_video_module", "libkiv_absent.so"},
          std::tuple{"libkiv_core.so", "kiv_video_module", "kiv_video_module"}}) {
        auto loaded = kiv::modules::load_entry(file, entry);
        ASSERT_FALSE(loaded) << file;
        const std::string& text = loaded.error().text();
        EXPECT_TRUE(text.starts_with(std::string("não consegui carregar o módulo ") + file + ": "))
            << text;
        EXPECT_NE(text.find(named), std::string::npos) << text;
    }
}
