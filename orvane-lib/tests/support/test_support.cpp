/*
 * Runs programs for tests and watches them from outside. A child gets plain files as its standard
 * streams; Child polls it with waitpid, keeps its status once reaped and reads the files back, and
 * run_process adds a deadline. Sockets, descriptors, CPU time and thread states come from /proc,
 * so the watched program needs no support for it. The rest prepares or checks test data: temporary
 * directories, hex text, and sine tones with a frequency estimate to recognise them by.
 */
#include "test_support.hpp"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "load/bytes.hpp"
#include "load/to_from_bytes.hpp"
#include "util/parse.hpp"

extern char** environ;

namespace orvane::test {

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "orvane-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so path_ can only be taken from the
    // string afterwards.
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

// Errors go into `ec` and are dropped: a throwing destructor would end the whole test run.
TempDir::~TempDir() {
    std::error_code ec;
    // Make read-only subdirectories writable again so they can be removed.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        // Symbolic links are left out because fs::permissions follows them and would change a
        // directory outside this tree.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    // The iteration visits only what is below the root, so the root needs its own call.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

// Skips whatever is not a hex digit, even between the two digits of a byte, and drops an unpaired
// last digit: "0a f" gives the single byte 10.
std::vector<std::uint8_t> unhex(const std::string& text) {
    std::vector<std::uint8_t> out;
    int hi = -1;
    for (char c : text) {
        const int v = hex_value(static_cast<unsigned char>(c));
        if (v < 0)
            continue;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(hi * 16 + v));
            hi = -1;
        }
    }
    return out;
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i)
            out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

load::Bytes u64_bytes(std::uint64_t v) {
    load::Bytes out;
    load::VecSink sink(out);
    (void)load::write_u64(sink, v);
    return out;
}

load::Bytes concat(std::initializer_list<load::Bytes> parts) {
    load::Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Moves on by one character after a match, so overlapping matches count: "aa" is found twice in
// "aaa". An empty needle gives the text's length plus one.
std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

void write_file(const fs::path& path, const std::string& contents) {
    std::ofstream f(path, std::ios::binary);
    f << contents;
}

// A file that cannot be read gives an empty string, the same as an empty file; polling callers can
// thus start before the file exists.
std::string read_file(const fs::path& path) {
    auto bytes = load::read_file(path.native());
    return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : std::string();
}

fs::path source_dir() {
    const char* s = std::getenv("ORVANE_SOURCE_DIR");
    return s ? fs::path(s) : fs::current_path();
}

fs::path binary_dir() {
    const char* s = std::getenv("ORVANE_BINARY_DIR");
    return s ? fs::path(s) : fs::current_path();
}

fs::path program(const std::string& name) {
    fs::path p = binary_dir() / name / name;
    if (fs::exists(p))
        return p;
    return binary_dir() / name;
}

namespace {

pid_t spawn(const std::vector<std::string>& argv, const ProcessOptions& options,
            const fs::path& out_path, const fs::path& err_path, const fs::path& in_path) {
    pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    // From here to execvp this is the child. It leads a process group of its own, so that ~Child
    // can kill its descendants with it.
    if (pid == 0) {
        int in = ::open(in_path.c_str(), O_RDONLY);
        int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::setpgid(0, 0);
        // A test runner started in the background may ignore SIGINT; its children must not.
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        sigset_t none;
        // The signal mask survives exec; signals blocked in the forking thread would otherwise
        // stay blocked in the program.
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Set after the fork, so the test's own environment stays as it is; a value given here
        // replaces an inherited one.
        for (const auto& [k, v] : options.env)
            ::setenv(k.c_str(), v.c_str(), 1);
        // Failures in the child leave through _exit, which skips the exit handlers and stream
        // buffers copied from the parent. The parent sees them only as a status: 126 for the
        // directory, 127 for a program that could not be run.
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0)
            ::_exit(126);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

// A process ended by a signal has no exit code, so it gets -1: after SIGKILL, signal is 9 and
// exit_code -1.
void fill_status(ProcessResult& r, int status) {
    if (WIFEXITED(status)) {
        r.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        r.signal = WTERMSIG(status);
        r.exit_code = -1;
    }
}

} // namespace

Child::Child(const std::vector<std::string>& argv, const ProcessOptions& options) {
    // Must exist before the fork, as spawn opens it for reading without creating it. Without
    // stdin_data the child meets end of input at once.
    write_file(io_dir_ / "in", options.stdin_data.value_or(""));
    pid_ = spawn(argv, options, io_dir_ / "out", io_dir_ / "err", io_dir_ / "in");
}

// The negative pid addresses the process group; the second kill covers a child that has not
// reached setpgid yet. The blocking waitpid then keeps it from staying behind as a zombie.
Child::~Child() {
    if (!reaped_ && pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        int status;
        ::waitpid(pid_, &status, 0);
    }
}

// Also reaps: waitpid reports an ended child only once, so the status is stored in result_ and
// later calls answer from reaped_.
bool Child::running() {
    if (reaped_)
        return false;
    int status;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        reaped_ = true;
        fill_status(result_, status);
        return false;
    }
    return true;
}

// Signals the child alone, not its group. Once reaped, its pid may belong to another process,
// hence the check.
void Child::kill(int signal) {
    if (!reaped_)
        ::kill(pid_, signal);
}

// On a timeout the child keeps running and wait may be called again. Output is read after the exit
// is seen, so it holds all that the child itself wrote.
std::optional<ProcessResult> Child::wait(std::chrono::milliseconds timeout) {
    if (!wait_until([&] { return !running(); }, timeout))
        return std::nullopt;
    result_.out = out();
    result_.err = err();
    return result_;
}

std::string Child::out() const {
    return read_file(io_dir_ / "out");
}
std::string Child::err() const {
    return read_file(io_dir_ / "err");
}

// Does not notice the child ending: if the text never comes, the full timeout passes.
bool Child::wait_for_err(const std::string& needle, std::chrono::milliseconds timeout) const {
    return wait_until([&] { return err().find(needle) != std::string::npos; }, timeout);
}

bool Child::wait_for_out(const std::string& needle, std::chrono::milliseconds timeout) const {
    return wait_until([&] { return out().find(needle) != std::string::npos; }, timeout);
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    Child child(argv, options);
    auto r = child.wait(options.timeout);
    if (!r) {
        child.kill(SIGKILL);
        // The second wait reaps the killed child and collects what it had written up to then, so a
        // timed-out result still carries its output.
        auto killed = child.wait(std::chrono::milliseconds(5000));
        ProcessResult res = killed.value_or(ProcessResult{});
        res.timed_out = true;
        res.exit_code = -1;
        return res;
    }
    return *r;
}

// The kernel's id, by which /proc/self/task names its entries; pthread_self gives a different
// value.
int this_thread_id() {
    return static_cast<int>(::gettid());
}

bool wait_until_blocked(const std::atomic<int>& thread_id, std::chrono::milliseconds timeout) {
    return wait_until(
        [&] {
            // Zero or less means that the thread has not stored its id yet, so polling goes on.
            const int tid = thread_id.load();
            if (tid <= 0)
                return false;
            const std::string stat = read_file("/proc/self/task/" + std::to_string(tid) + "/stat");
            // "tid (name) S ...": the state follows the parenthesised name.
            const auto close = stat.rfind(')');
            // The last parenthesis is taken because the name may contain some itself. 'S' is any
            // interruptible sleep, so this does not tell which call the thread is blocked in.
            return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
        },
        timeout);
}

// For numeric fields: a unit such as kB after the number is ignored, and text reads as 0. Gives -1
// when the field or the process is not there.
long proc_status_field(int pid, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const std::string key = name + ":";
    std::string k;
    while (status >> k) {
        if (k == key) {
            long value = -1;
            status >> value;
            return value;
        }
        std::string rest;
        std::getline(status, rest);
    }
    return -1;
}

// Counting the calling process includes the descriptor that is open for the listing itself.
int fd_count(int pid) {
    std::error_code ec;
    int n = 0;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec))
        ++n;
    return ec ? -1 : n;
}

double cpu_seconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "pid (name) S ...": the fields counted from the state follow the parenthesised name.
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) // fields 3 to 13
        fields >> skip;
    long utime = 0, stime = 0;
    fields >> utime >> stime;
    // Both times are in clock ticks: 150 user and 50 system ticks at 100 per second give 2.0
    // seconds.
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Lists the sockets of the process's whole network namespace, other processes' included;
// listening_ports narrows them down by inode.
std::vector<TcpSocket> tcp_sockets(int pid) {
    std::vector<TcpSocket> sockets;
    auto port_of = [](const std::string& address) {
        const auto colon = address.rfind(':');
        // The port is the hexadecimal part after the last colon: "0100007F:1F90" gives 8080.
        return colon == std::string::npos ? -1 : std::stoi(address.substr(colon + 1), nullptr, 16);
    };
    for (const char* table : {"tcp", "tcp6"}) {
        std::ifstream in(fs::path("/proc") / std::to_string(pid) / "net" / table);
        std::string line;
        std::getline(in, line); // the header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            sockets.push_back({port_of(local), port_of(remote), state, inode});
        }
    }
    return sockets;
}

std::vector<int> listening_ports(int pid) {
    // Inodes of the process's sockets, then the listening entries of its network namespace's
    // tables that carry one of them.
    std::set<std::string> inodes;
    std::error_code ec;
    const fs::path fds = fs::path("/proc") / std::to_string(pid) / "fd";
    for (auto it = fs::directory_iterator(fds, ec); !ec && it != fs::end(it); it.increment(ec)) {
        // A descriptor may close between the listing and this read; an error code of its own keeps
        // that from ending the loop.
        std::error_code link_ec;
        const std::string target = fs::read_symlink(it->path(), link_ec).string();
        // Cuts out the inode: "socket:[12345]" has 14 characters, so 5 are taken from position 8.
        if (!link_ec && target.starts_with("socket:[") && target.ends_with("]"))
            inodes.insert(target.substr(8, target.size() - 9));
    }
    // A set, so that a port bound for both IPv4 and IPv6 appears once, and in ascending order.
    std::set<int> ports;
    for (const TcpSocket& s : tcp_sockets(pid))
        if (s.state == "0A" && inodes.count(s.inode) && s.local_port >= 0)
            ports.insert(s.local_port);
    return {ports.begin(), ports.end()};
}

std::optional<std::vector<int>> wait_for_listening_ports(Child& child, std::size_t count,
                                                         std::chrono::milliseconds timeout) {
    std::vector<int> ports;
    const bool found = wait_until(
        [&] {
            ports = listening_ports(child.pid());
            return ports.size() >= count || !child.running();
        },
        timeout);
    // The wait also ends when the child does, so the count has to be checked again. More than
    // `count` ports may be returned.
    if (!found || ports.size() < count)
        return std::nullopt;
    return ports;
}

// Binds but never listens: connections to the port are refused, while holding the socket keeps
// others from being given the port.
RefusingPort::RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (!fd_.valid() || ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("cannot bind a socket on 127.0.0.1");
    // The bind asked for port 0, so the number the system chose is known only through getsockname.
    port_ = ntohs(addr.sin_port);
}

std::vector<std::uint8_t> make_sine_wav(double seconds, double frequency, int rate, int channels) {
    auto frames = static_cast<std::uint32_t>(seconds * rate);
    std::uint32_t data_size = frames * static_cast<std::uint32_t>(channels) * 2;
    std::vector<std::uint8_t> out;
    // WAV numbers are little-endian; writing them byte by byte makes the result independent of the
    // host's byte order.
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&](std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto text = [&](const char* t) { out.insert(out.end(), t, t + 4); };
    text("RIFF");
    // The RIFF size leaves out its own first 8 bytes, so 36 of the 44 header bytes count. One
    // second of stereo at 44100 has 176400 data bytes and 176436 here.
    u32(36 + data_size);
    text("WAVE");
    text("fmt ");
    u32(16);
    u16(1);
    u16(static_cast<std::uint16_t>(channels));
    u32(static_cast<std::uint32_t>(rate));
    u32(static_cast<std::uint32_t>(rate * channels * 2));
    u16(static_cast<std::uint16_t>(channels * 2));
    u16(16);
    text("data");
    u32(data_size);
    for (std::uint32_t i = 0; i < frames; ++i) {
        // Half of full scale, so peaks stay near 16383 and leave headroom.
        double v = std::sin(2.0 * M_PI * frequency * i / rate) * 0.5;
        auto s = static_cast<std::int16_t>(v * 32767);
        for (int c = 0; c < channels; ++c)
            u16(static_cast<std::uint16_t>(s));
    }
    return out;
}

void make_sine_mp3(const fs::path& path, double seconds, double frequency, int kbps, int rate,
                   int channels) {
    auto wav = make_sine_wav(seconds, frequency, rate, channels);
    fs::path wav_path = path;
    wav_path += ".src.wav";
    write_file(wav_path, std::string(wav.begin(), wav.end()));
    auto r = run_process(
        {"lame", "--quiet", "--cbr", "-b", std::to_string(kbps), wav_path.string(), path.string()});
    // Removed before the exit code is looked at, so a failed encoding leaves no source file
    // behind. If lame is not installed, the code is 127 and this throws.
    fs::remove(wav_path);
    if (r.exit_code != 0)
        throw std::runtime_error("lame failed: " + r.err);
}

// Estimates by counting zero crossings in the first channel, two per period: 880 in one second
// give 440 Hz. This holds for a nearly pure tone; silence gives 0.
double dominant_frequency(const std::vector<std::int16_t>& samples, int rate, int channels) {
    std::size_t frames = samples.size() / static_cast<std::size_t>(channels);
    if (frames < 2)
        return 0;
    std::size_t crossings = 0;
    for (std::size_t i = 1; i < frames; ++i) {
        auto a = samples[(i - 1) * static_cast<std::size_t>(channels)];
        auto b = samples[i * static_cast<std::size_t>(channels)];
        // Zero counts as positive, so a wave passing exactly through a zero sample is counted
        // once, not twice.
        if ((a < 0 && b >= 0) || (a >= 0 && b < 0))
            ++crossings;
    }
    return static_cast<double>(crossings) / 2.0 / (static_cast<double>(frames) / rate);
}

} // namespace orvane::test
