#include "files.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "format.h"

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

bool has_suffix_ignoring_case(const std::string& name, const std::string& suffix) {
    if (name.size() < suffix.size()) {
        return false;
    }
    const auto lower = [](char ch) {
        return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
    };
    const size_t start = name.size() - suffix.size();
    for (size_t i = 0; i < suffix.size(); ++i) {
        if (lower(name[start + i]) != lower(suffix[i])) {
            return false;
        }
    }
    return true;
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

bool same_file(const char* a, const char* b) {
    std::error_code ec;
    return std::string(a) == b || (std::filesystem::equivalent(a, b, ec) && !ec);
}

namespace {

// A name beside `target` that no file has yet. Not proof against another process making the same
// name at the same moment; the names hold the time and a count, so that takes a deliberate race.
std::string unused_name_beside(const std::string& target) {
    static unsigned count = 0;
    const auto now = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name =
            target + "." + std::to_string((now + count++) % 1000000007u) + ".tmp";
        std::error_code ec;
        if (std::filesystem::symlink_status(name, ec).type() ==
            std::filesystem::file_type::not_found) {
            return name;
        }
    }
    return std::string();
}

}  // namespace

staged_file::staged_file(const std::string& target, const uint8_t* data, size_t size)
    : target_(target) {
    std::error_code ec;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(target, ec))) {
        const std::filesystem::path linked = std::filesystem::weakly_canonical(target, ec);
        if (ec) {
            return;
        }
        target_ = linked.string();
    }
    const std::string name = unused_name_beside(target_);
    if (name.empty()) {
        return;
    }
    file_ptr file(std::fopen(name.c_str(), "wb"));
    if (!file) {
        return;
    }
    if (!write_and_close(std::move(file), data, size)) {
        std::filesystem::remove(name, ec);
        return;
    }
    temporary_ = name;
}

staged_file::~staged_file() {
    if (!temporary_.empty()) {
        std::error_code ec;
        std::filesystem::remove(temporary_, ec);
    }
}

bool staged_file::commit() {
    if (temporary_.empty()) {
        return false;
    }
    // std::filesystem::rename replaces an existing file on POSIX and on Windows (MoveFileExW with
    // MOVEFILE_REPLACE_EXISTING, in MSVC's library and in MinGW's libstdc++).
    std::error_code ec;
    std::filesystem::rename(temporary_, target_, ec);
    const bool renamed = !ec;
    if (!renamed) {
        std::filesystem::remove(temporary_, ec);
    }
    temporary_.clear();
    return renamed;
}

image_read read_image(const char* path, std::vector<uint8_t>& image) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::is_regular_file(status)) {
        return image_read::file_error;
    }
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) {
        return image_read::file_error;
    }
    if (size > MAX_IMAGE_SIZE) {
        return image_read::size_error;
    }
    const file_ptr file(std::fopen(path, "rb"));
    if (!file) {
        return image_read::file_error;
    }
    image.resize(static_cast<size_t>(size));
    // In pieces, so that no single read asks the platform for more than it may take at once.
    constexpr size_t PIECE = size_t{1} << 24;
    for (size_t done = 0; done < image.size();) {
        const size_t want = std::min(PIECE, image.size() - done);
        if (std::fread(image.data() + done, 1, want, file.get()) != want) {
            return image_read::file_error;  // shorter than it was, or a read error
        }
        done += want;
    }
    // A byte past the size: the file grew while it was read, and the image is not what was
    // measured.
    if (std::fgetc(file.get()) != EOF || std::ferror(file.get())) {
        return image_read::file_error;
    }
    return image_read::ok;
}

const char* refusal_of(image_read result) {
    switch (result) {
        case image_read::ok:
            return nullptr;
        case image_read::size_error:
            return "Input size error";
        case image_read::file_error:
            return "Input file error";
    }
    return "Input file error";
}

}  // namespace vorlane::cli
