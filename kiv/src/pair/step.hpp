// The progress of one pairing as its caller sees it, and the JSON form in which the shell pushes
// each step to its pages and the headless front end prints it.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace kiv::pair {

struct Step {
    // The advertisement in pairing mode has started on this temporary listening port.
    struct Searching {
        std::uint16_t port = 0;
        bool operator==(const Searching&) const = default;
    };
    // A channel is open and the other side's Hello says it is pairing; the user is about to be
    // asked whether the code matches.
    struct Found {
        std::string name;
        std::string code;
        bool operator==(const Found&) const = default;
    };
    // The local user accepted; the other side's answer is awaited.
    struct Waiting {
        std::string name;
        bool operator==(const Waiting&) const = default;
    };
    struct Done {
        std::string name;
        bool operator==(const Done&) const = default;
    };
    struct Failed {
        std::string reason;
        bool operator==(const Failed&) const = default;
    };

    std::variant<Searching, Found, Waiting, Done, Failed> value;
    bool operator==(const Step&) const = default;
};

// One compact object whose first key "step" names the step, then the step's own fields:
// {"step":"found","name":"…","code":"123 456"}.
std::string step_to_json(const Step& step);

}  // namespace kiv::pair
