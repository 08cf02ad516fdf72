#include "audio/settings.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "file.hpp"
#include "home.hpp"
#include "json/record.hpp"

template <>
struct kiv::json::Record<kiv::audio::AudioSettings> {
    using A = audio::AudioSettings;
    static constexpr std::string_view name = "AudioSettings";
    static constexpr auto fields = std::tuple{
        defaulted("listen", &A::listen),
        defaulted("mute_source", &A::mute_source),
        defaulted("volume", &A::volume),
        defaulted("since", &A::since),
    };
};

namespace kiv::audio {
namespace {

// The JSON writer prints 64-bit floats; this is the double that prints as the shortest text of
// the 32-bit value (0.7 rather than 0.699999988079071). Should that text read back as another
// 32-bit float, the exact value is written instead.
double printable(float volume) {
    if (!std::isfinite(volume))
        return volume;
    auto text = fmt::format("{}", volume);
    double shortest = 0;
    std::from_chars(text.data(), text.data() + text.size(), shortest);
    auto printed = json::format_double(shortest);
    float read_back = 0;
    std::from_chars(printed.data(), printed.data() + printed.size(), read_back);
    return read_back == volume ? shortest : static_cast<double>(volume);
}

}  // namespace

std::string settings_json(const AudioSettings& settings) {
    json::Writer w(json::Style::Indented);
    w.begin_object();
    w.key("listen");
    w.boolean(settings.listen);
    w.key("mute_source");
    w.boolean(settings.mute_source);
    w.key("volume");
    w.number(printable(settings.volume));
    w.key("since");
    w.number(settings.since);
    w.end_object();
    return std::move(w).finish().value_or(std::string());
}

Result<AudioSettings> parse_settings(std::string_view text) {
    return json::decode<AudioSettings>(text);
}

AudioSettings load_settings() {
    auto bytes = file::read(identity::home() / "audio.json");
    if (!bytes)
        return {};
    return parse_settings(*bytes).value_or(AudioSettings{});
}

Result<void> save_settings(const AudioSettings& settings) {
    auto folder = identity::home();
    if (auto created = file::create_folder(folder); !created)
        return created;
    auto target = folder / "audio.json";
    auto temporary = std::filesystem::path(target).replace_extension("json.tmp");
    auto guard = file::lock_writers(target);
    if (auto written =
            file::write_temporary(temporary, settings_json(settings), file::Access::shared);
        !written)
        return fail(fmt::format("gravando {}", temporary.string()), written.error());
    if (auto renamed = file::replace_with(target, temporary); !renamed)
        return fail(fmt::format("gravando {}", target.string()), renamed.error());
    return {};
}

bool remember_super_host_audio(const settings::Settings& old, settings::Settings& fresh,
                               AudioSettings& audio, std::uint64_t now) {
    if (old.super_host == fresh.super_host)
        return false;
    if (fresh.super_host) {
        if (!fresh.super_host_audio)
            fresh.super_host_audio = std::array{audio.listen, audio.mute_source};
        if (!audio.listen)
            audio.since = now;
        audio.listen = true;
        audio.mute_source = true;
    } else {
        if (fresh.super_host_audio) {
            audio.listen = (*fresh.super_host_audio)[0];
            audio.mute_source = (*fresh.super_host_audio)[1];
        }
        fresh.super_host_audio.reset();
    }
    return true;
}

}  // namespace kiv::audio
