#include "files.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "format.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace vorlane::cli {

namespace fs = std::filesystem;

uint64_t max_input_size(input_kind kind) {
    switch (kind) {
        case input_kind::image:
            return MAX_IMAGE_SIZE;
        case input_kind::block:
            return MAX_INPUT_SIZE;
        case input_kind::tiles:
        case input_kind::picture:
            return MAX_PICTURE_FILE_SIZE;
        case input_kind::palette:
            return MAX_PALETTE_FILE_SIZE;
        case input_kind::manifest:
            return MAX_MANIFEST_SIZE;
        case input_kind::text:
            return MAX_TEXT_FILE_SIZE;
    }
    return 0;
}

const char* refusal_of(input_read result) {
    switch (result) {
        case input_read::ok:
            return nullptr;
        case input_read::size_error:
            return "Input size error";
        case input_read::file_error:
            return "Input file error";
    }
    return "Input file error";
}

file_ptr open_input(const char* path, input_kind kind, input_read& result) {
    result = input_read::file_error;
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(path, ec)) || ec) {
        return nullptr;
    }
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) {
        return nullptr;
    }
    if (size > max_input_size(kind)) {
        result = input_read::size_error;
        return nullptr;
    }
    file_ptr file(std::fopen(path, "rb"));
    if (file) {
        result = input_read::ok;
    }
    return file;
}

input_read read_input(const char* path, input_kind kind, std::vector<uint8_t>& contents) {
    input_read result = input_read::file_error;
    const file_ptr file = open_input(path, kind, result);
    if (!file) {
        return result;
    }
    const uint64_t limit = max_input_size(kind);
    uint64_t length = 0;
    if (limit <= LONG_MAX) {
        // Measured again on the file opened, which is the one read; a long holds every such size.
        if (std::fseek(file.get(), 0, SEEK_END) != 0) {
            return input_read::file_error;
        }
        const long end = std::ftell(file.get());
        if (end < 0) {
            return input_read::file_error;
        }
        length = static_cast<uint64_t>(end);
        if (length > limit) {
            return input_read::size_error;
        }
        std::rewind(file.get());
    } else {
        // An image may pass what a long holds (Windows): its size by name.
        std::error_code ec;
        length = fs::file_size(path, ec);
        if (ec) {
            return input_read::file_error;
        }
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    // In pieces, so that no single read asks the platform for more than it may take at once.
    constexpr size_t PIECE = size_t{1} << 24;
    for (size_t done = 0; done < bytes.size();) {
        const size_t want = std::min(PIECE, bytes.size() - done);
        if (std::fread(bytes.data() + done, 1, want, file.get()) != want) {
            return input_read::file_error;  // shorter than it was, or a read error
        }
        done += want;
    }
    // A byte past the size: the file grew while it was read, and is not what was measured.
    if (std::fgetc(file.get()) != EOF || std::ferror(file.get())) {
        return input_read::file_error;
    }
    contents.swap(bytes);
    return input_read::ok;
}

file_ptr create_output(const char* input, const char* output) {
    std::error_code ec;
    if (fs::equivalent(input, output, ec) && !ec) {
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

namespace {

// Symbolic links in a row are at most this deep (as on Linux), so that a loop of them ends.
constexpr int MAX_LINKS = 40;

// Where writing to `name` puts the bytes: a symbolic link at the name is followed to the file it
// leads to, which need not exist yet. Empty when the links do not end.
fs::path written_path(const char* name) {
    fs::path path(name);
    for (int links = 0;; ++links) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(path, ec)) || ec) {
            return path;
        }
        if (links == MAX_LINKS) {
            return fs::path();
        }
        const fs::path to = fs::read_symlink(path, ec);
        if (ec) {
            return fs::path();
        }
        path = to.is_absolute() ? to : path.parent_path() / to;
    }
}

// A file's name as one text per file: the real path of its folder (every link followed) and its
// name; empty when it cannot be had. Windows names files in any case.
fs::path::string_type real_name(const char* name) {
    const fs::path path = written_path(name);
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (path.empty() || ec) {
        return fs::path::string_type();
    }
    fs::path::string_type text = fs::weakly_canonical(absolute, ec).native();
    if (ec) {
        return fs::path::string_type();
    }
#ifdef _WIN32
    for (auto& ch : text) {
        ch = ch >= L'A' && ch <= L'Z' ? static_cast<wchar_t>(ch - L'A' + L'a') : ch;
    }
#endif
    return text;
}

}  // namespace

file_ptr create_new_output(const std::string& name) {
#ifdef _WIN32
    const int fd =
        _open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    std::FILE* file = fd < 0 ? nullptr : _fdopen(fd, "wb");
    if (fd >= 0 && !file) {
        _close(fd);
    }
#else
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    std::FILE* file = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (fd >= 0 && !file) {
        ::close(fd);
    }
#endif
    return file_ptr(file);
}

namespace {

// The file's bytes on the disk, not only in the system's cache: a rename that a crash keeps
// must not lead to a file that it does not.
bool sync_to_disk(std::FILE* file) {
#ifdef _WIN32
    return _commit(_fileno(file)) == 0;
#else
    return fsync(fileno(file)) == 0;
#endif
}

// The folder's entries on the disk (the rename done), where the system lets a folder be synced.
void sync_folder(const fs::path& folder) {
#ifndef _WIN32
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY);
    if (fd >= 0) {
        fsync(fd);
        ::close(fd);
    }
#else
    (void)folder;
#endif
}

}  // namespace

bool same_file(const char* a, const char* b) {
    if (std::string(a) == b) {
        return true;
    }
    std::error_code ec;
    if (fs::equivalent(a, b, ec) && !ec) {
        return true;
    }
    const fs::path::string_type real_a = real_name(a);
    return !real_a.empty() && real_a == real_name(b);
}

bool check_target(const char* name, output_target& target) {
    const fs::path path = written_path(name);
    if (path.empty()) {
        return false;
    }
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found) {
        target.exists = false;
    } else if (ec || !fs::is_regular_file(status)) {
        return false;  // a folder, a FIFO, a device: never replaced by a file
    } else {
        // A file that may not be written (read-only, to keep it safe) is refused as opening it
        // would be: a rename in its folder would replace it all the same. Opened for update, it
        // is not changed.
        std::FILE* file = std::fopen(path.string().c_str(), "r+b");
        if (!file) {
            return false;
        }
        std::fclose(file);
        target.exists = true;
        target.permissions = status.permissions();
    }
    const fs::path folder = path.parent_path();
    if (!fs::is_directory(folder.empty() ? fs::path(".") : folder, ec)) {
        return false;
    }
    target.path = path.string();
    return true;
}

staged_file::staged_file(const output_target& target, const uint8_t* data, size_t size)
    : target_(target.path) {
    // A short name, whatever the target's length, in its folder (a rename does not cross file
    // systems); made by this run alone.
    static unsigned count = 0;
    const auto now = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    const fs::path folder = fs::path(target_).parent_path();
    for (int attempt = 0; attempt < 100 && temporary_.empty(); ++attempt) {
        char base[32];
        std::snprintf(base, sizeof base, ".vorlane-%08llx.tmp",
                      (now + 0x9e3779b9ull * ++count) & 0xffffffffull);
        const std::string name = (folder / base).string();
        file_ptr file = create_new_output(name);
        if (!file) {
            std::error_code ec;
            if (fs::exists(fs::symlink_status(name, ec))) {
                continue;  // another file has the name: another one
            }
            return;
        }
        std::error_code ec;
        if (target.exists) {
            fs::permissions(name, target.permissions & fs::perms::all, ec);
        }
        const bool written = size == 0 || std::fwrite(data, 1, size, file.get()) == size;
        const bool flushed = std::fflush(file.get()) == 0;
        const bool synced = flushed && sync_to_disk(file.get());
        const bool closed = std::fclose(file.release()) == 0;
        if (!ec && written && synced && closed) {
            temporary_ = name;
        } else {
            fs::remove(name, ec);
        }
        return;
    }
}

staged_file::~staged_file() {
    if (!temporary_.empty()) {
        std::error_code ec;
        fs::remove(temporary_, ec);
    }
}

bool staged_file::commit() {
    if (temporary_.empty()) {
        return false;
    }
    // std::filesystem::rename replaces an existing file on POSIX and on Windows (MoveFileExW with
    // MOVEFILE_REPLACE_EXISTING, in MSVC's library and in MinGW's libstdc++).
    std::error_code ec;
    fs::rename(temporary_, target_, ec);
    const bool renamed = !ec;
    if (renamed) {
        sync_folder(fs::path(target_).parent_path());
    } else {
        fs::remove(temporary_, ec);
    }
    temporary_.clear();
    return renamed;
}

}  // namespace vorlane::cli
