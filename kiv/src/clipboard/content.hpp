// What travels between machines as clipboard content: text, a picture or a list of files, with
// the fingerprint that tells changes apart (and keeps what came from a peer from being sent back)
// and the short description used in log lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace kiv::clipboard {

struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
};

// Pixels as red, green, blue and alpha bytes, rows top to bottom; well formed when it holds
// exactly width × height × 4 bytes.
struct Image {
    std::size_t width = 0;
    std::size_t height = 0;
    std::vector<std::uint8_t> rgba;
    bool operator==(const Image&) const = default;
};

struct Files {
    std::vector<std::filesystem::path> paths;
    bool operator==(const Files&) const = default;
};

struct Content {
    std::variant<Text, Image, Files> value;
    bool operator==(const Content&) const = default;

    // 64 lower-case hexadecimal digits of SHA-256 over a kind tag and the data; for files, over
    // the sorted names (with sizes of regular files) of the top-level items.
    std::string digest() const;
    // "{n} caracteres", "imagem de {w}x{h}", the one file's name, "1 item" or "{n} itens".
    std::string describe() const;
};

}  // namespace kiv::clipboard
