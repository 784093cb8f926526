// Running one piece of work on several threads, the calling thread being one of them.
//
// libstdc++ builds without thread support (the win32 thread model of older MinGW compilers) have
// no std::thread; the work then runs on the calling thread alone, with the same result, since every
// caller shares its work out through an atomic counter and not by the number of threads.
#ifndef VORLANE_THREADS_H
#define VORLANE_THREADS_H

#include <algorithm>
#include <cstddef>
#include <exception>
#include <system_error>
#include <vector>

#if !defined(__GLIBCXX__) || defined(_GLIBCXX_HAS_GTHREADS)
#include <thread>
#define VORLANE_THREADS 1
#endif

namespace vorlane {

// The threads for `jobs` pieces of work: `wanted`, or one per hardware thread for 0; never more
// than the jobs (and at least one); one where threads cannot be had.
inline unsigned thread_count(unsigned wanted, size_t jobs) {
    unsigned threads = 1;
#ifdef VORLANE_THREADS
    threads = wanted != 0 ? wanted : std::max(1u, std::thread::hardware_concurrency());
#else
    (void)wanted;
#endif
    return static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(jobs, 1)));
}

// Runs work() on `threads` workers, the calling thread being one; where a thread cannot be
// started, those running share the work. A worker whose work throws calls stopped() (to let the
// others stop early); the first exception is rethrown once all have ended.
template <typename Work, typename Stopped>
void on_threads(unsigned threads, const Work& work, const Stopped& stopped) {
    std::vector<std::exception_ptr> failures(threads);
    const auto guarded = [&](unsigned t) {
        try {
            work();
        } catch (...) {
            failures[t] = std::current_exception();
            stopped();
        }
    };
#ifdef VORLANE_THREADS
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(guarded, t);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the ones running share the work
        }
    }
    guarded(0);
    for (std::thread& helper : helpers) {
        helper.join();
    }
#else
    guarded(0);
#endif
    for (const std::exception_ptr& failure : failures) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
}

template <typename Work>
void on_threads(unsigned threads, const Work& work) {
    on_threads(threads, work, [] {});
}

}  // namespace vorlane

#endif
