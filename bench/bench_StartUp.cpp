// Start-up to the first window: from fork/exec of a program to the X server mapping its first
// top-level window, and to the first drawing into it, for the program beside a minimal Qt
// Widgets window built next to it (the anchor). Each run starts as a first launch: a fresh home,
// settings and runtime folder of its own (the runtime folder on tmpfs, as a desktop session
// has it), so the single-instance hand-over never kicks in; the update check is pointed at a
// closed port on this machine, so it runs as usual but reaches nothing. The program is stopped
// with SIGTERM once its window is up.
//
//     bench_StartUp [rounds=7] [program...]
//
// Further programs given are measured too (e.g. an older build's executable, inside its own
// bundle). Uses $DISPLAY when set, otherwise a private Xvfb. Page cache: one unmeasured warm-up
// run of each program comes first, so every figure is of a warm start.
//
// The programs run in the caller's session. Without a session bus (no
// DBUS_SESSION_BUS_ADDRESS) Qt's accessibility bridge tries to start one, which costs both
// programs a failed dbus-launch, the program before its window is mapped, the minimal window
// after; `dbus-run-session bench_StartUp` gives the runs a bus as a desktop session would.

#include "BenchRounds.h"
#include "PrivateXServer.h"
#include "WindowMapWatcher.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = bench::WindowMapWatcher::Clock;

constexpr auto kWindowTimeout = std::chrono::seconds(30);
constexpr auto kStopTimeout = std::chrono::seconds(10);
// No server listens on port 1 here: the check is refused at once and stays on this machine.
constexpr const char* kUnreachableUpdateURL = "https://127.0.0.1:1/latest-version.json";

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "bench_StartUp: %s\n", why.c_str());
    std::exit(1);
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Desktop sessions keep the runtime folder on tmpfs (/run/user/<uid>), where the program's
// single-instance lock file and socket live; on a disk its lock would wait for the disk (the
// lock file is synced), which no desktop start does. Falls back to the scratch folder.
fs::path makeRuntimeRoot(const fs::path& scratch) {
    struct statfs info {};
    if (::statfs("/dev/shm", &info) == 0 && info.f_type == TMPFS_MAGIC) {
        std::string pattern = "/dev/shm/bench_StartUp-XXXXXX";
        if (::mkdtemp(pattern.data())) {
            return pattern;
        }
    }
    return scratch;
}

// A home of its own for one run: settings, caches, data; and a private runtime folder.
fs::path makeHome(const fs::path& root) {
    std::string pattern = (root / "home-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        die("cannot make a home folder under " + root.string());
    }
    const fs::path home = pattern;
    for (const char* sub : {".config/Quillmark", ".cache", ".local/share", "tmp"}) {
        fs::create_directories(home / sub);
    }
    std::ofstream settings(home / ".config/Quillmark/Quillmark DSC Signer.conf");
    settings << "[Configuration]\nUpdateInfoURL=" << kUnreachableUpdateURL << "\n";
    if (!settings) {
        die("cannot write the settings in " + home.string());
    }
    return home;
}

fs::path makeRuntimeFolder(const fs::path& runtimeRoot) {
    std::string pattern = (runtimeRoot / "run-XXXXXX").string(); // mkdtemp: mode 0700
    if (!::mkdtemp(pattern.data())) {
        die("cannot make a runtime folder under " + runtimeRoot.string());
    }
    return pattern;
}

std::vector<std::string> environmentFor(const fs::path& home, const fs::path& runtime,
                                        const std::string& display) {
    const std::vector<std::pair<std::string, std::string>> own = {
        {"HOME", home.string()},
        {"XDG_CONFIG_HOME", (home / ".config").string()},
        {"XDG_CACHE_HOME", (home / ".cache").string()},
        {"XDG_DATA_HOME", (home / ".local/share").string()},
        {"XDG_RUNTIME_DIR", runtime.string()},
        {"TMPDIR", (home / "tmp").string()},
        {"DISPLAY", display},
        {"QT_QPA_PLATFORM", "xcb"},
    };
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool replaced = name == "WAYLAND_DISPLAY" || name == "QT_LOGGING_RULES";
        for (const auto& [key, value] : own) {
            replaced = replaced || key == name;
        }
        if (!replaced) {
            env.push_back(text);
        }
    }
    for (const auto& [key, value] : own) {
        env.push_back(key + "=" + value);
    }
    return env;
}

// SIGTERM, then the exit is awaited; a program that ignores it is killed and reported.
void stop(pid_t pid, const std::string& program) {
    ::kill(pid, SIGTERM);
    const Clock::time_point deadline = Clock::now() + kStopTimeout;
    while (Clock::now() < deadline) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            return;
        }
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    die(program + " did not stop on SIGTERM");
}

// One start of program: milliseconds from fork to its first window mapped, and to its first
// frame drawn.
bench::Sample timeFirstWindow(const std::string& program, const fs::path& root,
                              const fs::path& runtimeRoot, const std::string& display,
                              bench::WindowMapWatcher& watcher) {
    const fs::path home = makeHome(root);
    const fs::path log = home / "output.log";
    std::vector<std::string> envText =
        environmentFor(home, makeRuntimeFolder(runtimeRoot), display);
    std::vector<char*> env;
    for (std::string& entry : envText) {
        env.push_back(entry.data());
    }
    env.push_back(nullptr);

    const Clock::time_point start = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) {
        die(std::string("fork: ") + std::strerror(errno));
    }
    if (pid == 0) {
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        ::execve(program.c_str(), argv, env.data());
        ::_exit(127);
    }

    int status = 0;
    bool exited = false;
    const auto first = watcher.waitForFirstWindow(pid, kWindowTimeout, [&] {
        exited = exited || ::waitpid(pid, &status, WNOHANG) == pid;
        return !exited;
    });
    if (!first) {
        if (!exited) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        die(program +
            (exited ? " ended (status " + std::to_string(status) + ")"
                    : std::string(" showed no window in time")) +
            " before its window was mapped and drawn; its output:\n" + readAll(log));
    }
    stop(pid, program);
    fs::remove_all(home);
    const auto since = [start](Clock::time_point moment) {
        return std::chrono::duration<double, std::milli>(moment - start).count();
    };
    return {since(first->mapped), since(first->drawn)};
}

} // namespace

int main(int argc, char* argv[]) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    std::vector<std::pair<std::string, std::string>> programs = {
        {"minimal Qt Widgets window", QM_BENCH_MINIMAL_WINDOW},
        {"Quillmark DSC Signer", QM_BENCH_PROGRAM},
    };
    for (int i = 2; i < argc; ++i) {
        programs.emplace_back(argv[i], fs::absolute(argv[i]).string());
    }

    try {
        const bench::PrivateXServer server;
        bench::WindowMapWatcher watcher(server.display());
        std::string rootPattern = (fs::temp_directory_path() / "bench_StartUp-XXXXXX").string();
        if (!::mkdtemp(rootPattern.data())) {
            die("cannot make a scratch folder");
        }
        const fs::path root = rootPattern;
        const fs::path runtimeRoot = makeRuntimeRoot(root);

        for (const auto& [name, path] : programs) {
            timeFirstWindow(path, root, runtimeRoot, server.display(), watcher);
        }
        bench::InterleavedRounds bench(
            rounds, {{"first window mapped", "ms"}, {"first frame drawn", "ms"}});
        for (const auto& [name, path] : programs) {
            bench.add(name, [&, path = path] {
                return timeFirstWindow(path, root, runtimeRoot, server.display(), watcher);
            });
        }
        bench.run();
        fs::remove_all(runtimeRoot);
        fs::remove_all(root);
        bench.report("Start to first window mapped and first frame drawn, display " +
                     server.display() + (server.isPrivate() ? " (private Xvfb)" : " ($DISPLAY)"));
    } catch (const std::exception& error) {
        die(error.what());
    }
    return 0;
}
