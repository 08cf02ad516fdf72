// Writes the one diagnostic snapshot of a viewer window as a PNG file; a failure is reported on
// standard error only, and never retried.
#pragma once

#include <filesystem>

#include "error.hpp"
#include "png/png.hpp"

namespace kiv::view {

// False (with "não consegui gravar a imagem da janela em {}" on standard error) when the picture
// is missing or the file cannot be written.
bool write_snapshot(const std::filesystem::path& path, const Result<png::Picture>& picture);

}  // namespace kiv::view
