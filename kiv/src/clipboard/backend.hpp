// The program's only window onto the local clipboard: a small interface with two
// implementations, the desktop's clipboard (System) and a plain file named by KIV_CLIPBOARD_FILE
// for machines without a desktop. Every thread that needs the clipboard opens its own backend.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "clipboard/content.hpp"
#include "error.hpp"

namespace kiv::clipboard {

class Backend {
  public:
    virtual ~Backend() = default;
    // Changes whenever the clipboard may have changed; cheap enough to poll.
    virtual std::uint64_t change_count() = 0;
    // Nothing when the clipboard holds nothing usable; every problem reads as nothing.
    virtual std::optional<Content> get() = 0;
    // True when the content was stored.
    virtual bool set(const Content& content) = 0;
};

// The file plays the clipboard: "FILES\n" then one path per line is a file list, anything else
// is text. It cannot hold pictures.
class FileBackend final : public Backend {
  public:
    explicit FileBackend(std::filesystem::path path) : path_(std::move(path)) {}
    std::uint64_t change_count() override;
    std::optional<Content> get() override;
    bool set(const Content& content) override;

  private:
    std::filesystem::path path_;
};

// The desktop's clipboard; an error when none is reachable.
Result<std::unique_ptr<Backend>> open_system();

// FileBackend when KIV_CLIPBOARD_FILE is set to valid UTF-8 (the file need not exist), else the
// desktop's clipboard.
Result<std::unique_ptr<Backend>> open();

}  // namespace kiv::clipboard
