#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <sys/types.h>

struct xcb_connection_t;

namespace bench {

// Sees top-level windows being mapped on an X display. There is no window manager on the
// benchmark's display, so a top-level window is a child of the root window, and its mapping
// is the moment the X server puts it on the screen.
class WindowMapWatcher {
public:
    using Clock = std::chrono::steady_clock;

    // Throws std::runtime_error when the display cannot be opened.
    explicit WindowMapWatcher(const std::string& display);
    ~WindowMapWatcher();
    WindowMapWatcher(const WindowMapWatcher&) = delete;
    WindowMapWatcher& operator=(const WindowMapWatcher&) = delete;

    // When the first top-level window that process pid owns (by its _NET_WM_PID) was seen
    // mapped. Nothing when timeout passes first or isAlive() turns false.
    std::optional<Clock::time_point> waitForMap(pid_t pid, std::chrono::milliseconds timeout,
                                                const std::function<bool()>& isAlive);

private:
    pid_t windowPid(unsigned window);

    xcb_connection_t* m_connection = nullptr;
    unsigned m_pidAtom = 0;
};

} // namespace bench
