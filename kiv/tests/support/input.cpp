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

input::MemoryPlatform& memory_platform() {
    static input::MemoryPlatform* platform = [] {
        input::MemoryPlatform::Settings settings;
        settings.displays = input::Displays{{{0, 0, 1920, 1080}}, 0};
        settings.now = std::nullopt;
        auto* made = new input::MemoryPlatform(settings);
        input::use_platform(*made);
        return made;
    }();
    return *platform;
}

}  // namespace kiv::test
