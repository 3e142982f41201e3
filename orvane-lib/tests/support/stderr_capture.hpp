// Captures what this process writes to standard error (file descriptor 2) while it lives.
// Lines from other threads land here too, which is what tests of loader threads need. Also a
// save whose log lines are kept off the test's output.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "test_support.hpp"
#include "util/unique_fd.hpp"

namespace orvane::test {

class StderrCapture {
public:
    StderrCapture() : file_(dir_ / "stderr.txt"), saved_(::dup(STDERR_FILENO)) {
        UniqueFd fd(
            ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600));
        ::dup2(fd.get(), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Everything written so far.
    std::string text() const { return read_file(file_); }

    void restore() {
        if (saved_.valid()) {
            ::dup2(saved_.get(), STDERR_FILENO);
            saved_.reset();
        }
    }

private:
    TempDir dir_;
    fs::path file_;
    UniqueFd saved_;
};

// Saves a database with its save lines kept off the test's output; whether the save succeeded.
template <class Database> bool save_quietly(Database& db) {
    testing::internal::CaptureStderr();
    const bool saved = db.save_database().ok();
    testing::internal::GetCapturedStderr();
    return saved;
}

} // namespace orvane::test
