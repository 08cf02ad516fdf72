// The peer message a page sends (the phone-mirror page's touches, keys and text) read from an
// already parsed JSON value, by the channel's own reader and texts: its keys are taken in
// ascending byte order, and its errors carry no position, since there is no text to point into.
#pragma once

#include "channel/msg.hpp"
#include "error.hpp"
#include "json/value.hpp"

namespace tessaloom {
kiv::Result<kiv::channel::Msg> msg_from_value(kiv::json::Value value);
}  // namespace tessaloom
