#include "support/scripted_peer.hpp"

#include <algorithm>

#include "daemon/accept.hpp"

namespace kiv::test {

using namespace std::chrono_literals;

LogWatch::LogWatch() : events_(events::subscribe()) {}

void LogWatch::drain() {
    while (auto event = events_.try_recv()) {
        if (auto* log = std::get_if<events::Log>(&*event))
            lines_.push_back(log->text);
    }
}

bool LogWatch::wait_for(const std::string& line, std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    if (seen(line))
        return true;
    while (auto event = events_.recv_deadline(until)) {
        if (auto* log = std::get_if<events::Log>(&*event)) {
            lines_.push_back(log->text);
            if (log->text == line)
                return true;
        }
    }
    return false;
}

bool LogWatch::seen(const std::string& line) {
    return count(line) > 0;
}

std::size_t LogWatch::count(const std::string& line) {
    drain();
    return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line));
}

const std::vector<std::string>& LogWatch::lines() {
    drain();
    return lines_;
}

std::string LogWatch::all() const {
    std::string text;
    for (const auto& line : lines_)
        text += line + "\n";
    return text;
}

ScriptedPeer::ScriptedPeer(const daemon::StateRef& daemon, const identity::Identity& device) {
    auto sockets = channel::loopback_pair();
    if (!sockets) {
        ADD_FAILURE() << sockets.error().text();
        return;
    }
    server_ = std::thread([daemon, socket = std::move(sockets->second)]() mutable {
        daemon::handle_connection(daemon, std::move(socket));
    });
    auto opened = channel::Channel::handshake(std::move(sockets->first), device.private_key, true);
    if (!opened) {
        ADD_FAILURE() << opened.error().text();
        return;
    }
    channel_ = *opened;
    channel_->set_read_timeout(10s);
    if (auto greeting = channel_->hello(device.name, channel::Role::Daemon); !greeting)
        ADD_FAILURE() << greeting.error().text();
}

ScriptedPeer::~ScriptedPeer() {
    hang_up();
}

void ScriptedPeer::send(const channel::Msg& message) {
    if (auto sent = channel_->send(message); !sent)
        ADD_FAILURE() << sent.error().text();
}

std::optional<channel::Msg> ScriptedPeer::receive() {
    while (true) {
        auto message = channel_->recv_msg();
        if (!message) {
            ADD_FAILURE() << "a sessão terminou: " << message.error().text();
            return std::nullopt;
        }
        if (!std::holds_alternative<channel::Ping>(*message))
            return *message;
    }
}

channel::Msg ScriptedPeer::next() {
    return receive().value_or(channel::Ping{});
}

std::vector<channel::Msg> ScriptedPeer::barrier() {
    send(channel::Intro{"computer", "linux"});
    std::vector<channel::Msg> before;
    while (auto message = receive()) {
        if (std::holds_alternative<channel::PhoneScreens>(*message))
            break;
        before.push_back(std::move(*message));
    }
    return before;
}

void ScriptedPeer::hang_up() {
    if (channel_)
        channel_->shutdown();
    join();
}

void ScriptedPeer::join() {
    if (server_.joinable())
        server_.join();
}

daemon::Timing quick_timing() {
    daemon::Timing timing;
    timing.session_silence = 10s;
    timing.handshake_deadline = 800ms;
    timing.dial_timeout = 500ms;
    timing.drag_announce_wait = 300ms;
    return timing;
}

}  // namespace kiv::test
