/*
 * Watches an X display for the first top-level window of a given process. The constructor
 * connects, asks for substructure notifications on the root so that creation, mapping and
 * destruction of its children arrive as events, interns _NET_WM_PID and checks for the Damage
 * extension. waitForFirstWindow drains events: each created window gets a Damage object, the first
 * map of a matching window records its time, and the first damage reported on that window ends the
 * wait. Each constructor failure disconnects before throwing, since no destructor runs then.
 */
#include "WindowMapWatcher.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <poll.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

namespace bench {

namespace {

// XCB replies are allocated with malloc, so the unique_ptr releases them with free on every return
// path.
template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T> Reply<T> owned(T* reply) {
    return Reply<T>(reply, &std::free);
}

} // namespace

WindowMapWatcher::WindowMapWatcher(const std::string& display) {
    m_connection = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(m_connection)) {
        xcb_disconnect(m_connection);
        throw std::runtime_error("cannot open X display " + display);
    }
    // Only the root of the first screen in the setup is watched.
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_connection, screen->root, XCB_CW_EVENT_MASK, &mask);

    const char name[] = "_NET_WM_PID";
    const auto atom = owned(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, std::strlen(name), name), nullptr));
    // A null reply means the request failed.
    if (!atom) {
        xcb_disconnect(m_connection);
        throw std::runtime_error("cannot look up the _NET_WM_PID atom on " + display);
    }
    m_pidAtom = atom->atom;

    // The version query is made before any Damage request; present and first_event come from the
    // cached extension data.
    const xcb_query_extension_reply_t* damage =
        xcb_get_extension_data(m_connection, &xcb_damage_id);
    const auto version = owned(xcb_damage_query_version_reply(
        m_connection,
        xcb_damage_query_version(m_connection, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION),
        nullptr));
    if (!damage || !damage->present || !version) {
        xcb_disconnect(m_connection);
        throw std::runtime_error("the X server on " + display + " has no Damage extension");
    }
    // Damage events are numbered from first_event, so DamageNotify arrives as first_event +
    // XCB_DAMAGE_NOTIFY.
    m_damageEventBase = damage->first_event;
    // Sends the event mask and queued requests before the first wait.
    xcb_flush(m_connection);
}

WindowMapWatcher::~WindowMapWatcher() {
    xcb_disconnect(m_connection);
}

// Returns -1 unless the property holds exactly one 32-bit value (4 bytes); -1 matches no real pid,
// so such windows are skipped. Each call is a blocking round trip.
pid_t WindowMapWatcher::windowPid(unsigned window) {
    const auto reply = owned(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1),
        nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 4) {
        return -1;
    }
    return pid_t(*static_cast<const uint32_t*>(xcb_get_property_value(reply.get())));
}

std::optional<WindowMapWatcher::FirstWindow>
WindowMapWatcher::waitForFirstWindow(pid_t pid, std::chrono::milliseconds timeout,
                                     const std::function<bool()>& isAlive) {
    // The deadline is fixed once, so time spent handling events counts against the timeout.
    const Clock::time_point deadline = Clock::now() + timeout;
    pollfd readable{xcb_get_file_descriptor(m_connection), POLLIN, 0};
    std::optional<unsigned> window;
    FirstWindow first;
    for (;;) {
        while (xcb_generic_event_t* raw = xcb_poll_for_event(m_connection)) {
            // The moment the event is read is the figure; the look-ups below come after.
            const Clock::time_point seen = Clock::now();
            const auto event = owned(raw);
            // The top bit marks events sent with SendEvent; masking it treats them like the
            // server's own.
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_CREATE_NOTIFY) {
                const auto* create = reinterpret_cast<const xcb_create_notify_event_t*>(raw);
                // With the NON_EMPTY level, a window reports once when its damage turns non-empty
                // and stays silent until that damage is subtracted.
                const xcb_damage_damage_t damage = xcb_generate_id(m_connection);
                xcb_damage_create(m_connection, damage, create->window,
                                  XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                m_damageOfWindow[create->window] = damage;
                xcb_flush(m_connection);
            } else if (type == XCB_DESTROY_NOTIFY) {
                const auto* destroy = reinterpret_cast<const xcb_destroy_notify_event_t*>(raw);
                if (const auto it = m_damageOfWindow.find(destroy->window);
                    it != m_damageOfWindow.end()) {
                    // The server freed it with the window.
                    m_damageOfWindow.erase(it);
                }
            } else if (type == XCB_MAP_NOTIFY && !window) {
                // Only the first matching map counts; later maps are ignored once window is set.
                const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(raw);
                // Menus and tool tips bypass the window manager; the program's window does not.
                if (!map->override_redirect && windowPid(map->window) == pid) {
                    window = map->window;
                    first.mapped = seen;
                }
            } else if (type == m_damageEventBase + XCB_DAMAGE_NOTIFY) {
                const auto* notify = reinterpret_cast<const xcb_damage_notify_event_t*>(raw);
                // Damage that arrived before the map was recognised was subtracted below, so only
                // drawing reported after that point ends the wait.
                if (window && notify->drawable == *window) {
                    first.drawn = seen;
                    return first;
                }
                // Other windows' damage (and this one's before it was known) is acknowledged
                // so that the next drawing is reported again.
                xcb_damage_subtract(m_connection, notify->damage, XCB_NONE, XCB_NONE);
                xcb_flush(m_connection);
            }
        }
        // xcb_poll_for_event returns null both on an empty queue and on a broken connection, so
        // the connection is checked here.
        if (xcb_connection_has_error(m_connection)) {
            throw std::runtime_error("lost the X display");
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // isAlive() is consulted only once the queued events are drained.
        if (left.count() <= 0 || !isAlive()) {
            return std::nullopt;
        }
        // Wakes up now and then to notice a program that died without a window.
        ::poll(&readable, 1, int(std::min<long long>(left.count(), 100)));
    }
}

} // namespace bench
