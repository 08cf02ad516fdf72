// File, copied-set and drag messages. A file or a set travels on a connection of its own as raw
// payloads framed by these messages; a drag is coordinated on the control session.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace kiv::channel {

struct FileStart {
    std::string name;  // the last component of the sender's path
    std::uint64_t size = 0;
    bool operator==(const FileStart&) const = default;
};

struct FileEnd {
    std::string sha256;  // 64 lower-case hexadecimal digits
    bool operator==(const FileEnd&) const = default;
};

struct FileAck {
    bool ok = false;
    std::string detail;
    bool operator==(const FileAck&) const = default;
};

// One item of a copied or dragged set, as offered to a peer.
struct ClipItem {
    std::string name;  // for a file of a copied set: a relative path with "/" between components
    std::uint64_t size = 0;
    bool operator==(const ClipItem&) const = default;
};

struct ClipOffer {
    bool image = false;
    std::vector<ClipItem> items;
    bool operator==(const ClipOffer&) const = default;
};

struct DragStart {
    std::vector<ClipItem> items;
    bool operator==(const DragStart&) const = default;
};

using DragDrop = json::Empty<"DragDrop">;
using DragCancel = json::Empty<"DragCancel">;

struct DragPlaced {
    std::uint32_t count = 0;
    bool operator==(const DragPlaced&) const = default;
};

using DragAsk = json::Empty<"DragAsk">;

}  // namespace kiv::channel

namespace kiv::json {

template <>
struct Record<channel::FileStart> {
    static constexpr std::string_view name = "FileStart";
    static constexpr auto fields = std::tuple{required("name", &channel::FileStart::name),
                                              required("size", &channel::FileStart::size)};
};
template <>
struct Record<channel::FileEnd> {
    static constexpr std::string_view name = "FileEnd";
    static constexpr auto fields = std::tuple{required("sha256", &channel::FileEnd::sha256)};
};
template <>
struct Record<channel::FileAck> {
    static constexpr std::string_view name = "FileAck";
    static constexpr auto fields = std::tuple{required("ok", &channel::FileAck::ok),
                                              required("detail", &channel::FileAck::detail)};
};
template <>
struct Record<channel::ClipItem> {
    static constexpr std::string_view name = "ClipItem";
    static constexpr auto fields = std::tuple{required("name", &channel::ClipItem::name),
                                              required("size", &channel::ClipItem::size)};
};
template <>
struct Record<channel::ClipOffer> {
    static constexpr std::string_view name = "ClipOffer";
    static constexpr auto fields = std::tuple{required("image", &channel::ClipOffer::image),
                                              required("items", &channel::ClipOffer::items)};
};
template <>
struct Record<channel::DragStart> {
    static constexpr std::string_view name = "DragStart";
    static constexpr auto fields = std::tuple{required("items", &channel::DragStart::items)};
};
template <>
struct Record<channel::DragPlaced> {
    static constexpr std::string_view name = "DragPlaced";
    static constexpr auto fields = std::tuple{required("count", &channel::DragPlaced::count)};
};

}  // namespace kiv::json
