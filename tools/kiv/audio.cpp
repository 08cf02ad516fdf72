// kiv audio [on|off | mute on|off | volume V | devices]: the sound settings of the running daemon
// with who plays here and who receives this computer's sound, the same changes the shell makes,
// and the output devices as KIV_AUDIO_OUTPUT matches them.
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "audio/output.hpp"
#include "audio/platform.hpp"
#include "commands.hpp"
#include "daemon/local_control.hpp"
#include "json/writer.hpp"

namespace kiv::cli {
namespace {

using daemon::local::Client;
using daemon::local::Request;

std::optional<bool> switch_of(const std::string& word) {
    if (word == "on")
        return true;
    if (word == "off")
        return false;
    return std::nullopt;
}

int devices() {
    auto listed = audio::platform()->devices();
    if (!listed)
        return failed(listed.error());
    for (const auto& device : *listed)
        if (device.output)
            std::printf("%s%s\n", audio::device_name(device).c_str(),
                        device.is_default ? "  (padrão)" : "");
    return 0;
}

// The request the words ask for; nothing when they make no sense.
std::optional<Request> request_of(Args args) {
    Request request{"audio_adjust", std::nullopt, std::nullopt};
    if (args.empty())
        request.request = "audio";
    else if (args.size() == 1 && switch_of(args[0]))
        request.listen = switch_of(args[0]);
    else if (args.size() == 2 && args[0] == "mute" && switch_of(args[1]))
        request.mute = switch_of(args[1]);
    else if (args.size() == 2 && args[0] == "volume") {
        try {
            std::size_t used = 0;
            request.volume = std::stod(args[1], &used);
            if (used != args[1].size())
                return std::nullopt;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    } else
        return std::nullopt;
    return request;
}

int audio_command(Args args) {
    if (args.size() == 1 && args[0] == "devices")
        return devices();
    auto request = request_of(args);
    if (!request)
        return usage_error("uso: kiv audio [on|off | mute on|off | volume 0..1 | devices]");
    auto client = Client::request(*request);
    if (!client)
        return failed(client.error());
    auto answer = client->answer();
    if (!answer)
        return failed(answer.error());
    const auto* sound = answer->find("audio");
    if (sound == nullptr)
        return failed(Error("resposta sem o som"));
    std::printf("%s\n", json::write(*sound, json::Style::Indented).c_str());
    return 0;
}

const Registration audio_registration(
    {"audio", "audio [on|off|mute on|off|volume V|devices]  o som dos pareados", audio_command});

}  // namespace
}  // namespace kiv::cli
