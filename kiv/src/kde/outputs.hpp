// The outputs (monitors) of a KDE compositor: each `wl_output` with its `zxdg_output_v1`, which
// gives its name and its place in the whole desktop in logical pixels (the coordinates that
// fake input and the layout use), and KDE's output order, whose first is the primary. Followed
// as outputs come, go and change; no grant needed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "coordinates.hpp"
#include "kde/connection.hpp"

struct wl_output;
struct zxdg_output_manager_v1;
struct kde_output_order_v1;

namespace kiv::kde {

struct Output {
    std::string name;  // the connector, e.g. "Virtual-0"
    std::string description;
    Rect area;  // logical position and size in the whole desktop
    std::int32_t scale = 1;
    wl_output* handle = nullptr;  // valid while the output is listed
    bool operator==(const Output&) const = default;
};

class Outputs {
  public:
    // Binds the outputs offered now and those offered later; `list()` has them after the next
    // round trip.
    explicit Outputs(Connection& connection);
    ~Outputs();
    Outputs(const Outputs&) = delete;
    Outputs& operator=(const Outputs&) = delete;

    // The outputs whose description is complete, in the order the compositor offered them.
    std::vector<Output> list() const;
    // The primary output's name, when the compositor says.
    std::optional<std::string> primary() const;
    // Counts the changes seen: a new value means the list changed.
    std::uint64_t generation() const { return generation_; }
    // Whether the compositor offers the logical positions (without them nothing is listed).
    bool complete() const { return manager_ != nullptr; }

    struct Tracked;  // one wl_output and what it said so far
    struct Order {   // the output order as it is being said, and as said last
        std::vector<std::string> coming, said;
        std::uint64_t* generation = nullptr;
    };

  private:
    void add(const Global& global);
    void describe(Tracked& tracked);

    Connection& connection_;
    std::uint64_t listener_ = 0;
    zxdg_output_manager_v1* manager_ = nullptr;
    kde_output_order_v1* order_proxy_ = nullptr;
    Order order_;
    std::map<std::uint32_t, std::unique_ptr<Tracked>> tracked_;  // by registry number
    std::uint64_t generation_ = 1;
};

}  // namespace kiv::kde
