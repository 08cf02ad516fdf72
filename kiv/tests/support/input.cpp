#include "support/input.hpp"

#include "support/support.hpp"

namespace kiv::input {

void PrintTo(const InputEvent& event, std::ostream* out) {
    *out << json::debug(event);
}

}  // namespace kiv::input

namespace kiv::test {

std::string input_folder(const std::filesystem::path& folder,
                         const std::vector<input::Rect>& monitors) {
    std::filesystem::create_directories(folder);
    write_file(folder / "monitors.json", R"({"displays": )" + json::encode(monitors).value() + "}");
    return folder.string();
}

}  // namespace kiv::test
