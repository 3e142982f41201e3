// Captures what this process writes to standard error (file descriptor 2) while it lives.
// Lines from other threads land here too, which is what tests of loader threads need.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "test_support.hpp"

namespace orvane::test {

class StderrCapture {
public:
    StderrCapture() : file_(dir_ / "stderr.txt") {
        saved_ = ::dup(STDERR_FILENO);
        int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Everything written so far.
    std::string text() const { return read_file(file_); }

    void restore() {
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
            saved_ = -1;
        }
    }

private:
    TempDir dir_;
    fs::path file_;
    int saved_ = -1;
};

} // namespace orvane::test
