// Every control message between peers: one compact JSON object per payload of kind 1, tagged
// with its variant name under "t" (written first; read anywhere, or as the first element of the
// array form). A tag that names no variant reads as `Unknown`. Each family of messages declares
// its variants and field tables in its own header; this one joins them into `Msg`.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "channel/msg_arrange.hpp"
#include "channel/msg_audio.hpp"
#include "channel/msg_control.hpp"
#include "channel/msg_file.hpp"
#include "channel/msg_input.hpp"
#include "channel/msg_mirror.hpp"
#include "channel/msg_probe.hpp"
#include "channel/msg_stream.hpp"
#include "channel/role.hpp"
#include "error.hpp"

namespace kiv::channel {

using Unknown = json::Empty<"Unknown">;

using Msg =
    std::variant<Hello, Ping, Clipboard, FileStart, FileEnd, FileAck, PairConfirm, Screen, Input,
                 ProbeHello, ProbeReady, ProbeTrain, ProbeGo, ProbeSent, ProbeStats, ProbeBye,
                 StreamHello, StreamReady, StreamBye, ClipOffer, Arrange, DragStart, DragDrop,
                 DragCancel, DragPlaced, DragAsk, MirrorOffer, MirrorAsk, MirrorStop, MirrorHello,
                 MirrorReady, MirrorSize, MirrorTouch, MirrorScroll, MirrorKey, MirrorText,
                 MirrorKeyframe, MirrorBye, PhoneScreens, AudioListen, AudioStart, AudioBye,
                 AudioCall, AudioCallback, AudioTake, DeskTime, DeskOpen, DeskReady, SuperHost,
                 DeskSource, DeskBye, Intro, Unknown>;

// The compact JSON text of a message; fails only when a part refuses to be written (the local
// input events), and then yields no bytes.
Result<std::string> serialize_msg(const Msg& msg);

// One payload of kind 1 read as a message; the error holds one text, with the position for faults
// found while walking the text.
Result<Msg> deserialize_msg(std::string_view payload);
Result<Msg> deserialize_msg(std::span<const std::uint8_t> payload);

// The variant's name, e.g. "Hello", or "Unknown" for a message read from an unknown tag.
std::string variant(const Msg& msg);

// The diagnostic text for logs and errors: `Name { field: value, … }`. Session keys and
// measurement tokens show as hidden.
std::string msg_debug(const Msg& msg);

}  // namespace kiv::channel
