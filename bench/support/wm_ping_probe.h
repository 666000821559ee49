#pragma once

// Measures a window's UI-thread stalls from outside its process, the way a window manager does:
// it sends the window the `_NET_WM_PING` client message every few milliseconds and times the
// answers. Qt answers a ping on the thread that handles the window's X events, which is the UI
// thread, so an answer is late by as long as that thread was busy. Qt 6.4 sends its answer to the
// root window with the mask StructureNotify|SubstructureRedirect (not SubstructureNotify: a probe
// that selects only that one on the root hears nothing); under a bare X server (no window manager)
// this probe selects StructureNotify on the root and receives it there.
//
// The probe has its own X connection and its own thread; nothing in the measured process changes.
// Check it against a window that stalls on purpose before trusting it (bench_wm_ping_check).
//
// Usage: `WmPingProbe probe; probe.connect(); window = probe.findWindow(pid);
//         probe.start(window); ...; WmPingProbe::Figures f = probe.stop();`

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace zorv::bench {

class WmPingProbe
{
public:
    struct Ping {
        double sentMs = 0;     // from start()
        double latencyMs = -1;  // -1: not answered by stop()
    };
    struct Figures {
        std::vector<Ping> pings;
        double longestMs = 0;  // the longest answer time, or the age of the oldest unanswered ping
        int stallsOver16 = 0;  // runs of consecutive answers later than 16 ms, each counted once
        std::vector<double> stallsMs;  // the longest answer of each such run, in order
        int answered = 0;
        int unanswered = 0;
    };

    WmPingProbe() = default;
    WmPingProbe(const WmPingProbe &) = delete;
    WmPingProbe &operator=(const WmPingProbe &) = delete;
    ~WmPingProbe()
    {
        stop();
        if (_conn)
            xcb_disconnect(_conn);
    }

    // Opens the probe's own connection to $DISPLAY; false when there is no X server.
    bool connect()
    {
        _conn = xcb_connect(nullptr, nullptr);
        if (!_conn || xcb_connection_has_error(_conn))
            return false;
        _root = xcb_setup_roots_iterator(xcb_get_setup(_conn)).data->root;
        _wmProtocols = atom("WM_PROTOCOLS");
        _netWmPing = atom("_NET_WM_PING");
        _netWmPid = atom("_NET_WM_PID");
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(_conn, _root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(_conn);
        return true;
    }

    [[nodiscard]] xcb_connection_t *connection() const { return _conn; }

    // Connects and finds this process's own shown window; says on stderr what failed and gives 0.
    xcb_window_t connectToOwnWindow()
    {
        if (!connect()) {
            std::fprintf(stderr, "no X connection for the probe\n");
            return 0;
        }
        const xcb_window_t window = findWindow(getpid());
        if (!window)
            std::fprintf(stderr, "window not found by its _NET_WM_PID\n");
        return window;
    }

    // The largest viewable top-level window whose _NET_WM_PID is `pid`, or 0. Without a window
    // manager, top-level windows are the root's children.
    xcb_window_t findWindow(int64_t pid)
    {
        xcb_window_t best = 0;
        uint32_t bestArea = 0;
        xcb_query_tree_reply_t *tree = xcb_query_tree_reply(_conn, xcb_query_tree(_conn, _root), nullptr);
        if (!tree)
            return 0;
        const xcb_window_t *children = xcb_query_tree_children(tree);
        const int count = xcb_query_tree_children_length(tree);
        for (int i = 0; i < count; ++i) {
            const xcb_window_t w = children[i];
            xcb_get_property_reply_t *prop = xcb_get_property_reply(
                _conn, xcb_get_property(_conn, 0, w, _netWmPid, XCB_ATOM_CARDINAL, 0, 1), nullptr);
            const bool ours = prop && xcb_get_property_value_length(prop) == 4
                && *static_cast<const uint32_t *>(xcb_get_property_value(prop)) == uint32_t(pid);
            std::free(prop);
            if (!ours)
                continue;
            xcb_get_window_attributes_reply_t *attrs =
                xcb_get_window_attributes_reply(_conn, xcb_get_window_attributes(_conn, w), nullptr);
            const bool viewable = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attrs);
            if (!viewable)
                continue;
            xcb_get_geometry_reply_t *geo = xcb_get_geometry_reply(_conn, xcb_get_geometry(_conn, w), nullptr);
            const uint32_t area = geo ? uint32_t(geo->width) * geo->height : 0;
            std::free(geo);
            if (area > bestArea) {
                bestArea = area;
                best = w;
            }
        }
        std::free(tree);
        return best;
    }

    // Pings `window` every `periodMs` from the probe's thread until stop().
    void start(xcb_window_t window, int periodMs = 5)
    {
        stop();
        _window = window;
        _running = true;
        _pings.clear();
        _epoch = Clock::now();
        _thread = std::thread([this, periodMs] { run(periodMs); });
    }

    Figures stop()
    {
        if (!_thread.joinable())
            return {};
        _running = false;
        _thread.join();
        return figures(nowMs());
    }

    // One ping, answered or not within `timeoutMs`: the answer time in ms, or -1. Not while started,
    // and not from the measured window's own UI thread (it could not answer while this waits).
    double pingOnce(xcb_window_t window, int timeoutMs)
    {
        const uint32_t serial = ++_serial;
        const auto sent = Clock::now();
        send(window, serial);
        for (;;) {
            const double waited = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
            if (waited >= timeoutMs)
                return -1;
            pollfd fd{xcb_get_file_descriptor(_conn), POLLIN, 0};
            ::poll(&fd, 1, std::max(1, int(timeoutMs - waited)));
            while (xcb_generic_event_t *event = xcb_poll_for_event(_conn)) {
                const uint32_t answered = answerSerial(event, window);
                std::free(event);
                if (answered == serial)
                    return std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
            }
            if (xcb_connection_has_error(_conn))
                return -1;
        }
    }

private:
    using Clock = std::chrono::steady_clock;

    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply =
            xcb_intern_atom_reply(_conn, xcb_intern_atom(_conn, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : 0;
        std::free(reply);
        return a;
    }

    double nowMs() const { return std::chrono::duration<double, std::milli>(Clock::now() - _epoch).count(); }

    void send(xcb_window_t window, uint32_t serial)
    {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = _wmProtocols;
        message.data.data32[0] = _netWmPing;
        message.data.data32[1] = serial;  // the timestamp field comes back unchanged
        message.data.data32[2] = window;
        // No event mask: the event goes to the client that made the window.
        xcb_send_event(_conn, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&message));
        xcb_flush(_conn);
    }

    // The serial of a ping answer about `window`, or 0 for any other event.
    uint32_t answerSerial(const xcb_generic_event_t *event, xcb_window_t window) const
    {
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            return 0;
        const auto *message = reinterpret_cast<const xcb_client_message_event_t *>(event);
        if (message->type != _wmProtocols || message->data.data32[0] != _netWmPing
            || message->data.data32[2] != window)
            return 0;
        return message->data.data32[1];
    }

    void run(int periodMs)
    {
        double nextSend = 0;
        std::vector<std::pair<uint32_t, size_t>> outstanding;  // serial, index in _pings
        while (_running.load()) {
            double now = nowMs();
            if (now >= nextSend) {
                const uint32_t serial = ++_serial;
                {
                    std::lock_guard lock(_mutex);
                    _pings.push_back({now, -1});
                    outstanding.emplace_back(serial, _pings.size() - 1);
                }
                send(_window, serial);
                nextSend = now + periodMs;
            }
            pollfd fd{xcb_get_file_descriptor(_conn), POLLIN, 0};
            ::poll(&fd, 1, std::max(0, int(nextSend - nowMs())));
            while (xcb_generic_event_t *event = xcb_poll_for_event(_conn)) {
                const uint32_t serial = answerSerial(event, _window);
                std::free(event);
                if (!serial)
                    continue;
                now = nowMs();
                const auto it = std::find_if(outstanding.begin(), outstanding.end(),
                                             [serial](const auto &entry) { return entry.first == serial; });
                if (it == outstanding.end())
                    continue;
                std::lock_guard lock(_mutex);
                _pings[it->second].latencyMs = now - _pings[it->second].sentMs;
                outstanding.erase(it);
            }
            if (xcb_connection_has_error(_conn))
                break;
        }
    }

    Figures figures(double endMs)
    {
        std::lock_guard lock(_mutex);
        Figures f;
        f.pings = _pings;
        bool inStall = false;
        for (const Ping &p : _pings) {
            const double late = p.latencyMs >= 0 ? p.latencyMs : endMs - p.sentMs;
            if (p.latencyMs >= 0)
                ++f.answered;
            else
                ++f.unanswered;
            f.longestMs = std::max(f.longestMs, late);
            if (late > 16.0) {
                if (!inStall) {
                    ++f.stallsOver16;
                    f.stallsMs.push_back(late);
                } else {
                    f.stallsMs.back() = std::max(f.stallsMs.back(), late);
                }
                inStall = true;
            } else {
                inStall = false;
            }
        }
        return f;
    }

    xcb_connection_t *_conn = nullptr;
    xcb_window_t _root = 0;
    xcb_window_t _window = 0;
    xcb_atom_t _wmProtocols = 0;
    xcb_atom_t _netWmPing = 0;
    xcb_atom_t _netWmPid = 0;
    std::atomic<bool> _running{false};
    std::thread _thread;
    std::mutex _mutex;
    std::vector<Ping> _pings;
    uint32_t _serial = 0;
    Clock::time_point _epoch = Clock::now();
};

} // namespace zorv::bench
