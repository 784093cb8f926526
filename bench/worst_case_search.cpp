// A search for inputs that make the exact compressor slow: hill climbs over 61440-byte inputs
// (or another size), each mutation kept when callgrind counts more instructions for one
// compress_with call on it. Each worker (at most 4) runs its own compress_once --serve under
// callgrind, so that an input costs one compression and not a valgrind start-up; the climbs are
// independent and start from families of inputs:
//
//   runsA-K     random runs of 1 to K bytes, each of one of A letters (A = 2..4)
//   lettersA    random bytes of A letters
//   debruijnA   de Bruijn sequences of A letters (orders 4 to 8), repeated
//   periodicP   a random pattern of P letters' bytes, repeated, with flips
//   NAME        a benchmark input (text, adversarial, searched_worst, ...) or a file
//
// A step applies 1 to 8 mutations, drawn from: flip (a byte becomes another of the input's
// letters), insert (1 to 16 letters go in, as many bytes leave the end), copy (a piece of 4 to 96
// bytes from elsewhere, from the window before or from anywhere), run (a run of one letter), and
// swap (two neighbouring pieces trade places). The worst input of each climb is written to
// OUT/FAMILY-SEED.bin, with its count, as it is found.
//
//   worst_case_search OUT [-j WORKERS] [--steps N] [--size BYTES] [--seeds K] FAMILY...
//
// Linux and valgrind only (it is a development tool, like the benchmark).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "compress.h"
#include "test_data.h"

using namespace vorlane;

namespace {

std::mutex g_print;

// One compress_once --serve under callgrind, fed file names through a pipe.
class counter {
  public:
    counter(const std::string& driver, const std::string& dir) : dir_(dir) {
        // Close-on-exec, so that a server started by another worker holds no end of these pipes
        // (it would keep this server from seeing the end of its input).
        int to_child[2], from_child[2];
        if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) {
            std::perror("pipe");
            std::exit(1);
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(to_child[0], 0);
            dup2(from_child[1], 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            close(to_child[1]);
            close(from_child[0]);
            const std::string out = "--callgrind-out-file=" + dir + "/count";
            execlp("valgrind", "valgrind", "--tool=callgrind", "--collect-atstart=no",
                   "--toggle-collect=vorlane::compress_with*", out.c_str(), driver.c_str(),
                   "--serve", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(to_child[0]);
        close(from_child[1]);
        to_ = fdopen(to_child[1], "w");
        from_ = fdopen(from_child[0], "r");
    }
    ~counter() {
        std::fclose(to_);
        std::fclose(from_);
        waitpid(pid_, nullptr, 0);
    }

    // Instructions of one compress_with call on `input`; 0 if the count failed.
    double count(const bytes& input) {
        const std::string path = dir_ + "/input.bin";
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) {
            return 0;
        }
        std::fwrite(input.data(), 1, input.size(), f);
        std::fclose(f);
        std::fprintf(to_, "%s\n", path.c_str());
        std::fflush(to_);
        char line[512];
        if (!std::fgets(line, sizeof line, from_)) {
            return 0;
        }
        const std::string dump = dir_ + "/count." + std::to_string(++dumps_);
        std::FILE* d = std::fopen(dump.c_str(), "r");
        double total = 0;
        while (d && std::fgets(line, sizeof line, d)) {
            if (std::strncmp(line, "summary: ", 9) == 0) {
                total = std::atof(line + 9);
            }
        }
        if (d) {
            std::fclose(d);
        }
        std::remove(dump.c_str());
        return total;
    }

  private:
    std::string dir_;
    pid_t pid_;
    std::FILE* to_;
    std::FILE* from_;
    int dumps_ = 0;
};

// The byte values an input holds: what flips, inserts and runs draw from.
bytes letters_of(const bytes& data) {
    bool seen[256] = {};
    for (uint8_t b : data) {
        seen[b] = true;
    }
    bytes out;
    for (int v = 0; v < 256; ++v) {
        if (seen[v]) {
            out.push_back(static_cast<uint8_t>(v));
        }
    }
    return out;
}

// The starting input of a family, or empty if the family is unknown.
bytes start_of(const std::string& family, size_t size, std::mt19937& rng) {
    bytes out;
    unsigned a = 0, k = 0;
    if (std::sscanf(family.c_str(), "runs%u-%u", &a, &k) == 2 && a >= 2 && k >= 1) {
        while (out.size() < size) {
            out.insert(out.end(), 1 + rng() % k, static_cast<uint8_t>('a' + rng() % a));
        }
    } else if (std::sscanf(family.c_str(), "letters%u", &a) == 1 && a >= 2) {
        while (out.size() < size) {
            out.push_back(static_cast<uint8_t>('a' + rng() % a));
        }
    } else if (std::sscanf(family.c_str(), "debruijn%u", &a) == 1 && a >= 2) {
        uint32_t n = 4;
        while (n < 8 && std::pow(a, n + 1) < 4 * WINDOW_SIZE) {
            ++n;
        }
        n -= rng() % 2;
        bytes seq;
        for (const int letter : de_bruijn(static_cast<int>(a), static_cast<int>(n))) {
            seq.push_back(static_cast<uint8_t>('a' + letter));
        }
        while (out.size() < size) {
            out.insert(out.end(), seq.begin(), seq.end());
        }
    } else if (std::sscanf(family.c_str(), "periodic%u", &a) == 1 && a >= 1) {
        bytes pattern(a);
        for (auto& b : pattern) {
            b = static_cast<uint8_t>('a' + rng() % 3);
        }
        while (out.size() < size) {
            out.insert(out.end(), pattern.begin(), pattern.end());
        }
        for (size_t i = 0; i < size / 64; ++i) {
            out[rng() % size] = static_cast<uint8_t>('a' + rng() % 3);
        }
    } else {
        for (const auto& input : benchmark_corpus()) {
            if (input.name == family) {
                out = input.data;
            }
        }
        std::FILE* f = out.empty() ? std::fopen(family.c_str(), "rb") : nullptr;
        if (f) {
            out.resize(MAX_INPUT_SIZE);
            out.resize(std::fread(out.data(), 1, out.size(), f));
            std::fclose(f);
        }
        if (out.empty()) {
            return out;
        }
        const bytes piece = out;
        while (out.size() < size) {
            out.insert(out.end(), piece.begin(), piece.end());
        }
    }
    out.resize(size);
    return out;
}

void mutate(bytes& data, const bytes& letters, std::mt19937& rng) {
    const size_t n = data.size();
    auto letter = [&] { return letters[rng() % letters.size()]; };
    const size_t at = rng() % n;
    const size_t len = std::min<size_t>(1 + rng() % 16, n - at);
    switch (rng() % 5) {
        case 0:  // flip
            data[at] = letter();
            break;
        case 1: {  // insert
            bytes piece(len);
            for (auto& b : piece) {
                b = letter();
            }
            data.insert(data.begin() + static_cast<long>(at), piece.begin(), piece.end());
            data.resize(n);
            break;
        }
        case 2: {  // copy a piece from the window before, or from anywhere
            const size_t piece = std::min<size_t>(4 + rng() % 93, n - at);
            const size_t from = rng() % 2 && at > 0 ? at - 1 - rng() % std::min<size_t>(at, 4096)
                                                    : rng() % (n - piece + 1);
            bytes copy(data.begin() + static_cast<long>(from),
                       data.begin() + static_cast<long>(from + piece));
            std::copy(copy.begin(), copy.end(), data.begin() + static_cast<long>(at));
            break;
        }
        case 3:  // a run of one letter
            std::fill_n(data.begin() + static_cast<long>(at), len, letter());
            break;
        default: {  // two neighbouring pieces trade places
            const size_t second = std::min<size_t>(1 + rng() % 16, n - at - len);
            std::rotate(data.begin() + static_cast<long>(at),
                        data.begin() + static_cast<long>(at + len),
                        data.begin() + static_cast<long>(at + len + second));
            break;
        }
    }
}

struct job {
    std::string family;
    uint32_t seed;
};

struct result {
    std::string name;
    double start, best;
    int kept, steps;
};

// One climb: from the family's start, `steps` steps; the worst input goes to out_dir as found.
result climb(counter& c, const job& j, size_t size, int steps, const std::string& out_dir) {
    std::mt19937 rng(j.seed * 7919u + static_cast<uint32_t>(std::hash<std::string>()(j.family)));
    const std::string name =
        j.family.substr(j.family.rfind('/') + 1) + "-" + std::to_string(j.seed);
    bytes current = start_of(j.family, size, rng);
    result r{name, 0, 0, 0, steps};
    if (current.empty() || search_code(current.data(), current.size()) == NO_CONTROL_CODE) {
        std::lock_guard<std::mutex> lock(g_print);
        std::fprintf(stderr, "%s: no input\n", name.c_str());
        return r;
    }
    const bytes letters = letters_of(current);
    const double per_byte = static_cast<double>(size);
    r.start = r.best = c.count(current) / per_byte;
    for (int step = 0; step < steps; ++step) {
        bytes next = current;
        const int changes = 1 + static_cast<int>(rng() % 8);
        for (int i = 0; i < changes; ++i) {
            mutate(next, letters, rng);
        }
        const double cost = c.count(next) / per_byte;
        if (std::getenv("VORLANE_SEARCH_TRACE")) {
            std::fprintf(stderr, "%s step %d: %.2f\n", name.c_str(), step, cost);
        }
        if (cost > r.best) {
            r.best = cost;
            current.swap(next);
            ++r.kept;
            std::FILE* f = std::fopen((out_dir + "/" + name + ".bin").c_str(), "wb");
            if (f) {
                std::fwrite(current.data(), 1, current.size(), f);
                std::fclose(f);
            }
        }
        if ((step + 1) % 250 == 0) {
            std::lock_guard<std::mutex> lock(g_print);
            std::printf("%s: step %d, %.1f instructions/byte\n", name.c_str(), step + 1, r.best);
            std::fflush(stdout);
        }
    }
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::string out_dir;
    unsigned workers = 4;
    int steps = 1000;
    size_t size = MAX_INPUT_SIZE;
    uint32_t seeds = 1;
    std::vector<std::string> families;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "-j" && has_value) {
            workers = std::min(4u, std::max(1u, static_cast<unsigned>(std::atoi(argv[++i]))));
        } else if (arg == "--steps" && has_value) {
            steps = std::atoi(argv[++i]);
        } else if (arg == "--size" && has_value) {
            size = std::min<size_t>(MAX_INPUT_SIZE, std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--seeds" && has_value) {
            seeds = static_cast<uint32_t>(std::atoi(argv[++i]));
        } else if (out_dir.empty()) {
            out_dir = arg;
        } else {
            families.push_back(arg);
        }
    }
    if (out_dir.empty() || families.empty() || size < 64) {
        std::fprintf(stderr,
                     "usage: worst_case_search OUT [-j WORKERS] [--steps N] [--size BYTES] "
                     "[--seeds K] FAMILY...\n");
        return 2;
    }
    mkdir(out_dir.c_str(), 0777);
    const std::string self = argv[0];
    const std::string driver = self.substr(0, self.rfind('/') + 1) + "compress_once";

    std::vector<job> jobs;
    for (uint32_t s = 1; s <= seeds; ++s) {
        for (const auto& f : families) {
            jobs.push_back({f, s});
        }
    }
    std::atomic<size_t> next_job{0};
    std::vector<result> results(jobs.size());
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            const std::string dir = out_dir + "/worker" + std::to_string(w);
            mkdir(dir.c_str(), 0777);
            counter c(driver, dir);
            for (size_t k; (k = next_job++) < jobs.size();) {
                results[k] = climb(c, jobs[k], size, steps, out_dir);
                std::lock_guard<std::mutex> lock(g_print);
                std::printf("%s: %.1f -> %.1f instructions/byte, %d of %d steps kept\n",
                            results[k].name.c_str(), results[k].start, results[k].best,
                            results[k].kept, steps);
                std::fflush(stdout);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec);
    std::sort(results.begin(), results.end(),
              [](const result& a, const result& b) { return a.best > b.best; });
    std::printf("\n%zu climbs of %d steps (%zu inputs counted) in %.0f s, %.0f s of CPU\n",
                jobs.size(), steps, jobs.size() * static_cast<size_t>(steps + 1), seconds, cpu);
    for (const auto& r : results) {
        std::printf("%-24s %7.1f -> %7.1f\n", r.name.c_str(), r.start, r.best);
    }
    return 0;
}
