#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <sys/types.h>

struct xcb_connection_t;

namespace bench {

// Sees top-level windows being mapped and first drawn on an X display. There is no window
// manager on the benchmark's display, so a top-level window is a child of the root window, and
// its mapping is the moment the X server puts it on the screen. Its first frame is the first
// damage to its contents after that (the X Damage extension): a program maps its window before
// it paints, so the two figures tell apart a window that appears early from one that is
// ready early.
class WindowMapWatcher {
public:
    using Clock = std::chrono::steady_clock;

    struct FirstWindow {
        Clock::time_point mapped;
        Clock::time_point drawn;
    };

    // Throws std::runtime_error when the display cannot be opened.
    explicit WindowMapWatcher(const std::string& display);
    ~WindowMapWatcher();
    WindowMapWatcher(const WindowMapWatcher&) = delete;
    WindowMapWatcher& operator=(const WindowMapWatcher&) = delete;

    // When the first top-level window that process pid owns (by its _NET_WM_PID) was seen
    // mapped, and when something was first drawn into it. Nothing when timeout passes first or
    // isAlive() turns false.
    std::optional<FirstWindow> waitForFirstWindow(pid_t pid, std::chrono::milliseconds timeout,
                                                  const std::function<bool()>& isAlive);

private:
    pid_t windowPid(unsigned window);

    xcb_connection_t* m_connection = nullptr;
    unsigned m_pidAtom = 0;
    unsigned char m_damageEventBase = 0;
    // Every top-level window is watched for damage from its creation on, so that no drawing
    // between its mapping and the watcher's look at it goes unseen.
    std::map<unsigned, unsigned> m_damageOfWindow;
};

} // namespace bench
