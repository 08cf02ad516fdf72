#include "shell/records.hpp"

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "shell/entry.hpp"

namespace tessaloom {
namespace {

void optional_text(kiv::json::Writer& w, const std::optional<std::string>& text) {
    if (text)
        w.string(*text);
    else
        w.null();
}

}  // namespace

std::string sound_json(const kiv::audio::AudioSettings& settings,
                       const kiv::audio::Activity& activity) {
    kiv::json::Writer w;
    w.begin_object();
    w.key("ligado");
    w.boolean(settings.listen);
    w.key("silenciar");
    w.boolean(settings.mute_source);
    w.key("volume");
    w.number(settings.volume);
    w.key("tocando");
    optional_text(w, activity.playing);
    w.key("mandando");
    optional_text(w, activity.sending);
    w.end_object();
    return std::move(w).finish().value_or("null");
}

std::string info_json(const InfoFacts& facts) {
    kiv::json::Writer w;
    w.begin_object();
    w.key("log");
    w.string(facts.log);
    w.key("version");
    w.string(VERSION);
    w.key("os");
    w.string("linux");
    w.key("downloads");
    w.string(facts.downloads);
    w.key("accessibility");
    w.boolean(facts.accessibility);
    w.key("extensao_gnome");
    w.boolean(facts.gnome_extension);
    w.key("autostart");
    w.boolean(facts.autostart);
    w.key("vibrancy");
    w.boolean(false);
    w.key("update");
    w.value(
        kiv::json::parse(kiv::update::status_to_json(facts.update)).value_or(kiv::json::Value()));
    w.key("update_auto");
    w.boolean(facts.update_auto);
    w.key("loja");
    w.boolean(false);
    w.end_object();
    return std::move(w).finish().value_or("null");
}

}  // namespace tessaloom
