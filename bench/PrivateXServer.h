#pragma once

#include <string>

#include <sys/types.h>

namespace bench {

// The X display a benchmark talks to: $DISPLAY when the caller gives one, otherwise an Xvfb of
// its own on a free display number, stopped again when this object goes.
class PrivateXServer {
public:
    // Throws std::runtime_error when no server can be started.
    PrivateXServer();
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // ":N", as DISPLAY takes it.
    const std::string& display() const { return m_display; }
    // Whether this object started the server (false: $DISPLAY was used).
    bool isPrivate() const { return m_pid > 0; }

private:
    std::string m_display;
    pid_t m_pid = -1;
};

} // namespace bench
