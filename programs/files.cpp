#include "files.h"

#include <filesystem>
#include <system_error>

namespace vorlane::cli {

file_ptr open_input(const char* name) {
    std::error_code ec;
    if (std::filesystem::is_directory(name, ec)) {
        return nullptr;
    }
    return file_ptr(std::fopen(name, "rb"));
}

file_ptr create_output(const char* input, const char* output) {
    std::error_code ec;
    if (std::filesystem::equivalent(input, output, ec) && !ec) {
        return nullptr;
    }
    return file_ptr(std::fopen(output, "wb"));
}

bool seek_to(std::FILE* f, uint32_t offset) {
    // Where long has 32 bits (Windows), offsets from 2 GiB on do not fit a file position.
    const auto position = static_cast<long>(offset);
    if (position < 0 || static_cast<uint32_t>(position) != offset) {
        return false;
    }
    return std::fseek(f, position, SEEK_SET) == 0;
}

bool write_and_close(file_ptr file, const uint8_t* data, size_t size) {
    // An empty vector's data may be null, which fwrite must not be given even for no bytes.
    const bool written = size == 0 || std::fwrite(data, 1, size, file.get()) == size;
    const bool flushed = std::fflush(file.get()) == 0;
    const bool closed = std::fclose(file.release()) == 0;
    return written && flushed && closed;
}

bool read_whole_file(const char* path, std::vector<uint8_t>& contents) {
    const file_ptr file = open_input(path);
    if (!file) {
        return false;
    }
    constexpr size_t PIECE = 1 << 16;
    size_t used = 0;
    for (;;) {
        contents.resize(used + PIECE);
        const size_t got = std::fread(contents.data() + used, 1, PIECE, file.get());
        used += got;
        if (got < PIECE) {
            break;
        }
    }
    contents.resize(used);
    return !std::ferror(file.get());
}

}  // namespace vorlane::cli
