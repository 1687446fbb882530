/*
 * Supplies the X display a benchmark uses: a non-empty $DISPLAY is taken as it is, and otherwise
 * the constructor forks an Xvfb that chooses a free display number itself and writes it to a pipe.
 * m_pid stays -1 unless this object started a child, so isPrivate() and the destructor act only on
 * a server it owns. When the number never arrives, the constructor stops and reaps the child
 * before throwing, because a throwing constructor gets no destructor call.
 */
#include "PrivateXServer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

namespace {

// The limit applies to each poll call, so every wait for more of Xvfb's output can last up to 15
// s.
constexpr int kStartTimeoutMs = 15000;

std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// SIGTERM first, then up to 100 checks 50 ms apart (about 5 s) before SIGKILL and a blocking wait,
// so the child is always reaped.
void stopAndReap(pid_t pid) {
    ::kill(pid, SIGTERM);
    for (int waited = 0; waited < 100; ++waited) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            return;
        }
        ::usleep(50000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

} // namespace

PrivateXServer::PrivateXServer() {
    if (const char* given = std::getenv("DISPLAY"); given && *given) {
        m_display = given;
        return;
    }

    // Xvfb picks a free display number itself and writes it to this pipe once it listens.
    int fds[2];
    if (::pipe(fds) != 0) {
        throw std::runtime_error(systemError("pipe"));
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error(systemError("fork"));
    }
    // In the child the write end's descriptor number goes to -displayfd; _exit(127) ends a failed
    // exec without running the parent's exit handlers.
    if (pid == 0) {
        ::close(fds[0]);
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, STDOUT_FILENO);
        ::dup2(devNull, STDERR_FILENO);
        const std::string fd = std::to_string(fds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                 "1280x1024x24", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    m_pid = pid;

    std::string number;
    pollfd readable{fds[0], POLLIN, 0};
    // Stops at a complete line, a poll timeout, or a read that reports end of file or an error.
    while (number.find('\n') == std::string::npos && ::poll(&readable, 1, kStartTimeoutMs) > 0) {
        char buffer[32];
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        number.append(buffer, size_t(got));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        stopAndReap(m_pid);
        m_pid = -1;
        throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
    }
    // For example "1\n" becomes ":1".
    m_display = ":" + number.substr(0, number.find('\n'));
}

PrivateXServer::~PrivateXServer() {
    if (m_pid > 0) {
        stopAndReap(m_pid);
    }
}

} // namespace bench
