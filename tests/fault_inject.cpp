// Loaded into the tool with LD_PRELOAD by the end-to-end tests (POSIX only). With
// VORLANE_FAULT_SHRINK set, each ftell that reports a length also cuts the file to half of it,
// as if another program had shrunk the input between being measured and being read.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" long ftell(std::FILE* stream) {
    using ftell_fn = long (*)(std::FILE*);
    static const auto real_ftell = reinterpret_cast<ftell_fn>(dlsym(RTLD_NEXT, "ftell"));
    const long position = real_ftell(stream);
    if (position > 1 && fileno(stream) > 2 && std::getenv("VORLANE_FAULT_SHRINK") != nullptr) {
        // The stream is read-only: cut the file through its name, as another program would.
        const std::string path = "/proc/self/fd/" + std::to_string(fileno(stream));
        if (truncate(path.c_str(), position / 2) != 0) {
            std::abort();
        }
    }
    return position;
}
