#include "update/prefs.hpp"

#include "events.hpp"
#include "file.hpp"
#include "home.hpp"

namespace kiv::update {
namespace {

std::filesystem::path prefs_path() {
    return identity::home() / "atualizacao.json";
}

}  // namespace

bool auto_update() {
    auto text = file::read(prefs_path());
    if (!text)
        return true;
    auto prefs = json::decode<Prefs>(*text);
    return prefs ? prefs->automatica : true;
}

Result<void> set_auto_update(bool on) {
    const auto path = prefs_path();
    if (auto made = file::create_folder(path.parent_path()); !made)
        return made;
    // A crash mid-write must not leave a file that reads as "on" after the user chose "off".
    auto written = file::write_replacing(path, std::filesystem::path(path).concat(".novo"),
                                         on ? R"({"automatica":true})" : R"({"automatica":false})",
                                         file::Access::shared);
    if (!written)
        return written;
    events::emit(events::Changed{});
    return {};
}

}  // namespace kiv::update
