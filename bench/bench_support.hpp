// Small pieces several benchmarks share.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "util/unique_fd.hpp"

namespace orvane::bench {

// Standard error goes to /dev/null while this lives: the database's load and save lines would
// flood the report.
class QuietStderr {
public:
    QuietStderr() : saved_(::dup(STDERR_FILENO)) {
        UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        ::dup2(null.get(), STDERR_FILENO);
    }
    ~QuietStderr() { ::dup2(saved_.get(), STDERR_FILENO); }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    UniqueFd saved_;
};

// True, with the benchmark marked skipped, when a setup left an error message behind.
inline bool setup_failed(benchmark::State& state, const std::string& error) {
    if (error.empty())
        return false;
    state.SkipWithError(error.c_str());
    return true;
}

} // namespace orvane::bench
