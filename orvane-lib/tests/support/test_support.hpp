// Shared helpers for tests: temporary directories, hex vectors and wire bytes, child processes
// and what /proc tells of them, audio fixtures.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "load/bytes.hpp"
#include "util/unique_fd.hpp"

namespace orvane::test {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// "00 01 ff" style (spaces optional) <-> bytes.
std::vector<std::uint8_t> unhex(const std::string& hex);
std::string hex(const std::vector<std::uint8_t>& bytes);

// A u64 as the wire carries it, and byte strings laid end to end: hand-made commands.
load::Bytes u64_bytes(std::uint64_t v);
load::Bytes concat(std::initializer_list<load::Bytes> parts);

// How often `needle` occurs in `text` (occurrences may overlap).
std::size_t count_of(const std::string& text, const std::string& needle);

void write_file(const fs::path& path, const std::string& contents);
std::string read_file(const fs::path& path);

fs::path source_dir();
fs::path binary_dir();
// A built program of this project, e.g. program("orvane-server").
fs::path program(const std::string& name);

struct ProcessOptions {
    std::map<std::string, std::string> env; // added to (and overriding) the test's environment
    std::optional<std::string> stdin_data;  // closed at once when absent
    fs::path cwd;
    std::chrono::milliseconds timeout{20000};
};

struct ProcessResult {
    int exit_code = -1; // -1 when killed by a signal or timed out
    int signal = 0;
    bool timed_out = false;
    std::string out;
    std::string err;
};

// Runs a program to its end (killed at the time-out) and collects its output.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// A child process that runs in the background; killed (SIGKILL) when destroyed.
class Child {
public:
    Child(const std::vector<std::string>& argv, const ProcessOptions& options = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    int pid() const { return pid_; }
    bool running();
    void kill(int signal);
    // Waits for the end; returns the result or nullopt on time-out.
    std::optional<ProcessResult> wait(std::chrono::milliseconds timeout);
    // Output so far (read from the files the child writes to).
    std::string out() const;
    std::string err() const;
    // Waits until `needle` shows up in standard error (or output); false on time-out.
    bool wait_for_err(const std::string& needle, std::chrono::milliseconds timeout) const;
    bool wait_for_out(const std::string& needle, std::chrono::milliseconds timeout) const;

private:
    int pid_ = -1;
    bool reaped_ = false;
    ProcessResult result_;
    TempDir io_dir_;
};

void sleep_ms(int ms);

// Polls cond every 10 ms (or `every`) until it holds or the time-out passes.
template <class F>
bool wait_until(F cond, std::chrono::milliseconds timeout,
                std::chrono::microseconds every = std::chrono::milliseconds(10)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(every);
    }
    return cond();
}

// The calling thread's id, for wait_until_blocked.
int this_thread_id();
// True once the thread (of this process) sleeps in the kernel, as a thread waiting for a lock,
// a condition or a read does: a test waits for that instead of sleeping and hoping the thread
// got that far.
bool wait_until_blocked(const std::atomic<int>& thread_id, std::chrono::milliseconds timeout);

// A "Name:   N kB" field of /proc/PID/status (VmRSS, VmHWM, VmSize, Threads ...): its number,
// or -1 when the process or the field is not there.
long proc_status_field(int pid, const std::string& name);
// Resident memory of a process in KiB (VmRSS), or -1 when it cannot be read.
inline long rss_kib(int pid) {
    return proc_status_field(pid, "VmRSS");
}
// Open descriptors of a process, or -1.
int fd_count(int pid);
// User plus system CPU time of a process, in seconds (from /proc/PID/stat); -1 when unknown.
double cpu_seconds(int pid);

// The TCP sockets of a process's network namespace, from /proc/PID/net/tcp and tcp6.
struct TcpSocket {
    int local_port = 0;
    int remote_port = 0;
    std::string state; // the tables' hex code: "0A" listening, "01" established
    std::string inode; // "0" once no process holds the socket any more
};
std::vector<TcpSocket> tcp_sockets(int pid);

// The TCP ports a process listens on, as the system's socket tables show them: a child given
// port 0 binds a port of its own, and the test reads it back here without racing anyone.
std::vector<int> listening_ports(int pid);
// Waits until the child listens on `count` ports and gives them (ascending); nullopt when it
// ends first or the time-out passes.
std::optional<std::vector<int>> wait_for_listening_ports(Child& child, std::size_t count,
                                                         std::chrono::milliseconds timeout);
inline std::optional<int> wait_for_listening_port(Child& child, std::chrono::milliseconds timeout) {
    auto ports = wait_for_listening_ports(child, 1, timeout);
    return ports ? std::optional<int>(ports->front()) : std::nullopt;
}

// A TCP socket bound to 127.0.0.1 that does not listen: connections to its port are refused
// for as long as it lives, and no one else can take the port meanwhile.
class RefusingPort {
public:
    RefusingPort();
    int port() const { return port_; }

private:
    UniqueFd fd_;
    int port_ = 0;
};

// 16-bit PCM WAV of a sine tone.
std::vector<std::uint8_t> make_sine_wav(double seconds, double frequency, int sample_rate = 44100,
                                        int channels = 2);
// An MP3 of a sine tone, encoded by `lame` (constant bit rate, kbps).
void make_sine_mp3(const fs::path& path, double seconds, double frequency, int kbps = 128,
                   int sample_rate = 44100, int channels = 2);

// Dominant frequency of interleaved 16-bit samples (first channel), by counting zero crossings.
double dominant_frequency(const std::vector<std::int16_t>& samples, int sample_rate, int channels);

} // namespace orvane::test
