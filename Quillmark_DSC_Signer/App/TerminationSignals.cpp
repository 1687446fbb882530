/*
 * Uses a Unix socket pair as a self-pipe. The signal handler writes the signal number into one
 * end, and a QSocketNotifier on the other end wakes the event loop, which reads the byte and emits
 * terminationRequested. The constructor installs the handler for SIGTERM, SIGINT and SIGHUP. The
 * destructor, when the pair was made, restores the default actions and closes both ends. The
 * descriptors are a file-level global because a signal handler can reach no object.
 */
#include "TerminationSignals.h"

#include <QSocketNotifier>

#include <array>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalFds[2] = {-1, -1};
constexpr std::array<int, 3> handledSignals{SIGTERM, SIGINT, SIGHUP};

// Only async-signal-safe work here: write the number, the event loop does the rest.
void onSignal(int signalNumber) {
    const char byte = static_cast<char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(g_signalFds[0], &byte, 1);
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalFds) != 0) {
        qWarning("Cannot watch termination signals; quitting by signal skips the quit handling");
        return;
    }
    m_notifier = new QSocketNotifier(g_signalFds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readSignal);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted by one of these signals resume instead of failing
    // with EINTR.
    action.sa_flags = SA_RESTART;
    for (int signalNumber : handledSignals) {
        ::sigaction(signalNumber, &action, nullptr);
    }
}

TerminationSignals::~TerminationSignals() {
    if (!m_notifier) {
        return;
    }
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : handledSignals) {
        ::sigaction(signalNumber, &action, nullptr);
    }
    ::close(g_signalFds[0]);
    ::close(g_signalFds[1]);
    g_signalFds[0] = g_signalFds[1] = -1;
}

void TerminationSignals::readSignal() {
    char byte = 0;
    if (::read(g_signalFds[1], &byte, 1) == 1) {
        emit terminationRequested(static_cast<unsigned char>(byte));
    }
}
