#include "png/png.hpp"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <string>

namespace kiv::png {
namespace {

// libpng reports errors by longjmp; everything touched after setjmp lives behind a pointer
// taken before it, so nothing is left indeterminate when a jump lands.
struct Session {
    std::string error;
    std::span<const std::uint8_t> input;
    std::size_t read_at = 0;
    std::vector<std::uint8_t> output;
    Picture picture;
    std::vector<png_bytep> rows;
};

// Dimensions beyond these are refused by libpng itself, whatever the caller's byte limit.
constexpr std::uint32_t MAX_SIDE = 65535;
constexpr png_alloc_size_t MAX_CHUNK = 8 * 1024 * 1024;
constexpr png_uint_32 MAX_CACHED_CHUNKS = 1000;

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
    static_cast<Session*>(png_get_error_ptr(png))->error = message;
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void read_input(png_structp png, png_bytep out, png_size_t length) {
    auto* session = static_cast<Session*>(png_get_io_ptr(png));
    if (length > session->input.size() - session->read_at)
        png_error(png, "PNG truncado");
    std::memcpy(out, session->input.data() + session->read_at, length);
    session->read_at += length;
}

void write_output(png_structp png, png_bytep data, png_size_t length) {
    auto* session = static_cast<Session*>(png_get_io_ptr(png));
    session->output.insert(session->output.end(), data, data + length);
}

void flush_output(png_structp) {}

void point_rows(Session& session, std::uint8_t* base, std::size_t height, std::size_t stride) {
    session.rows.resize(height);
    for (std::size_t y = 0; y < height; ++y)
        session.rows[y] = base + y * stride;
}

// Reads the header, refuses pictures above the limit, then the pixels as RGBA8. false with
// session.error set on failure.
bool read_picture(png_structp png, png_infop info, Session& session, std::uint64_t max_bytes) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    std::uint64_t width = png_get_image_width(png, info);
    std::uint64_t height = png_get_image_height(png, info);
    if (width * height > max_bytes / 4) {
        session.error = "imagem grande demais";
        return false;
    }
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != width * 4) {
        session.error = "formato de imagem inesperado";
        return false;
    }
    session.picture.width = width;
    session.picture.height = height;
    session.picture.rgba.resize(width * height * 4);
    point_rows(session, session.picture.rgba.data(), height, width * 4);
    png_read_image(png, session.rows.data());
    png_read_end(png, nullptr);
    return true;
}

bool write_picture(png_structp png, png_infop info, Session& session, std::size_t width,
                   std::size_t height, int level) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (level != DEFAULT) {
        png_set_compression_level(png, level);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    }
    png_write_info(png, info);
    png_write_image(png, session.rows.data());
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode(std::size_t width, std::size_t height,
                                         std::span<const std::uint8_t> rgba, int level) {
    if (width == 0 || height == 0 || width > MAX_SIDE || height > MAX_SIDE)
        return fail("dimensões de imagem inválidas para PNG");
    if (rgba.size() != width * height * 4)
        return fail("imagem com tamanho inconsistente");
    auto session = std::make_unique<Session>();
    // libpng only reads the rows it is given while encoding.
    point_rows(*session, const_cast<std::uint8_t*>(rgba.data()), height, width * 4);
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, session.get(), on_error, on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return fail("sem memória para o PNG");
    }
    png_set_write_fn(png, session.get(), write_output, flush_output);
    bool written = write_picture(png, info, *session, width, height, level);
    png_destroy_write_struct(&png, &info);
    if (!written)
        return fail(session->error);
    return std::move(session->output);
}

Result<Picture> decode(std::span<const std::uint8_t> bytes, std::uint64_t max_bytes) {
    auto session = std::make_unique<Session>();
    session->input = bytes;
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, session.get(), on_error, on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return fail("sem memória para o PNG");
    }
    png_set_user_limits(png, MAX_SIDE, MAX_SIDE);
    png_set_chunk_malloc_max(png, MAX_CHUNK);
    png_set_chunk_cache_max(png, MAX_CACHED_CHUNKS);
    png_set_read_fn(png, session.get(), read_input);
    bool read = read_picture(png, info, *session, max_bytes);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!read)
        return fail(session->error);
    return std::move(session->picture);
}

}  // namespace kiv::png
