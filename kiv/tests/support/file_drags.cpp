#include "support/file_drags.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "support/xdnd_source.hpp"

namespace kiv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int EDGE_X = X11PairTest::EDGE_X, ROW = X11PairTest::ROW;
constexpr const char* ENTERED = "← teclado e mouse de Ana";
constexpr int ENTRY_SLACK = 50;

// Whether Bia took the input since she logged `before` entries, and her pointer shows at her left
// edge where it came in: until then a position read is the one before, and moving the pointer by
// it could push against that edge.
bool entered_bia(const DragRoute& route, std::size_t before) {
    return eventually([&] {
        return count_of(route.bia_run.output(), ENTERED) > before &&
               route.bia_pointer().first < ENTRY_SLACK;
    });
}

// Moves Bia's pointer, which the user drives from Ana, to (x, y).
bool point_on_bia(const DragRoute& route, int x, int y) {
    return eventually(
        [&] {
            auto [at_x, at_y] = route.bia_pointer();
            if (std::abs(x - at_x) <= 2 && std::abs(y - at_y) <= 2)
                return true;
            route.user.move_by(std::clamp(x - at_x, -300, 300), std::clamp(y - at_y, -300, 300));
            return false;
        },
        20s);
}

}  // namespace

bool push_drag_across(SimulatedUser& user, const Child& ana_run) {
    const std::string crossed = "atravessando com 1 arquivo(s) arrastado(s)";
    const auto before = count_of(ana_run.output(), crossed);
    return eventually(
        [&] {
            user.place(EDGE_X, ROW);
            user.move_by(-4, 0);
            user.move_by(40, 0);
            return eventually([&] { return count_of(ana_run.output(), crossed) > before; }, 2s);
        },
        20s);
}

bool drag_and_drop(const DragRoute& route, const fs::path& original, int x, int y,
                   const fs::path& into) {
    const auto placed = fmt::format("← 1 arquivo(s) de Ana em {}", into.string());
    const std::string moved = "→ 1 item(ns) movido(s) para Bia; os originais foram para a Lixeira";
    const std::string back = "← teclado e mouse de volta";
    const auto placed_before = count_of(route.bia_run.output(), placed);
    const auto moved_before = count_of(route.ana_run.output(), moved);
    const auto back_before = count_of(route.ana_run.output(), back);
    const auto entered_before = count_of(route.bia_run.output(), ENTERED);

    auto& user = route.user;
    XdndSource source(route.ana.server, {original}, user.pointer(), user.keyboard());
    user.place(EDGE_X - 100, ROW);
    user.button(1, true);
    // The press reads the drag count before the drag begins.
    std::this_thread::sleep_for(300ms);
    bool dropped = source.begin() && push_drag_across(user, route.ana_run) &&
                   entered_bia(route, entered_before) && point_on_bia(route, x, y);
    user.button(1, false);
    dropped = dropped && eventually([&] {
                  return count_of(route.bia_run.output(), placed) > placed_before &&
                         count_of(route.ana_run.output(), moved) > moved_before;
              });
    bool returned = eventually(
        [&] {
            user.move_by(-300, 0);
            return count_of(route.ana_run.output(), back) > back_before;
        },
        30s);
    return dropped && returned;
}

}  // namespace kiv::test
