/*
 * Queries and drives other clients' top-level windows over one xcb connection per X11Display. The
 * constructor connects and finds the chosen screen's root, and each public method checks that
 * connection first. Impl holds the connection, a cache of interned atoms and helpers that read
 * window properties as raw bytes or 32-bit values. Lookups walk topLevels in topmost-first order
 * and compare one property per window. Requests send client messages or configure requests and
 * then call sync, so they reach the server before the connection is closed.
 */
#include "x11windows.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

namespace platform {

namespace {

// Every reply of xcb is malloc'ed and owned by the caller.
template <typename T>
struct Reply
{
    // Null when the request failed; freed by the destructor, and the deleted copy operations keep
    // one owner so it is freed once.
    T* p;
    explicit Reply(T* reply)
        : p(reply)
    {
    }
    ~Reply() { std::free(p); }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// A Latin-1 byte is the code point of the same value, so bytes below 0x80 pass through and the
// rest become two UTF-8 bytes: 0xE9 gives 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
std::string latin1ToUtf8(const std::string& in)
{
    std::string out;
    for (unsigned char c : in) {
        if (c < 0x80) {
            out += char(c);
        } else {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The ICCCM WM_STATE value for an iconified window.
const uint32_t kIconicState = 3;
// _NET_ACTIVE_WINDOW source: a pager, so the manager's focus-stealing
// rules let the request through.
const uint32_t kSourcePager = 2;

// A 32-bit client message of the given type about window w.
xcb_client_message_event_t clientMessage(xcb_window_t w, xcb_atom_t type, uint32_t d0, uint32_t d1)
{
    xcb_client_message_event_t ev;
    // Zeroing clears the unused data words and the padding, since xcb_send_event sends the whole
    // 32-byte event.
    std::memset(&ev, 0, sizeof(ev));
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = type;
    ev.data.data32[0] = d0;
    ev.data.data32[1] = d1;
    return ev;
}

}  // namespace

struct X11Display::Impl
{
    // Null when the constructor could not connect; every public method tests this first.
    xcb_connection_t* conn = nullptr;
    xcb_window_t root = 0;
    int screen = 0;
    // Interned atoms by name, failed lookups stored as XCB_ATOM_NONE too, so each name costs at
    // most one round trip per connection.
    std::map<std::string, xcb_atom_t> atoms;

    xcb_atom_t atom(const char* name)
    {
        auto it = atoms.find(name);
        if (it != atoms.end())
            return it->second;
        // only_if_exists is 0, so the server creates a missing atom; NONE comes only from a failed
        // reply.
        Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
            conn, xcb_intern_atom(conn, 0, uint16_t(std::strlen(name)), name), nullptr));
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        atoms[name] = a;
        return a;
    }

    std::string property(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type)
    {
        if (prop == XCB_ATOM_NONE || type == XCB_ATOM_NONE)
            return std::string();
        // Length in 32-bit units: 64 KiB is far beyond any title or list.
        Reply<xcb_get_property_reply_t> r(
            xcb_get_property_reply(conn, xcb_get_property(conn, 0, w, prop, type, 0, 16384), nullptr));
        // A property of any other type counts as absent, so WM_NAME stored as anything but STRING
        // reads as empty.
        if (!r || r->type != type)
            return std::string();
        const int len = xcb_get_property_value_length(r.p);
        if (len <= 0)
            return std::string();
        return std::string(static_cast<const char*>(xcb_get_property_value(r.p)), size_t(len));
    }

    std::vector<uint32_t> cardinals(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type)
    {
        const std::string raw = property(w, prop, type);
        // Whole 32-bit values only: 10 bytes give 2 values and the last 2 bytes are dropped; an
        // absent property gives an empty vector.
        std::vector<uint32_t> out(raw.size() / 4);
        if (!out.empty())
            std::memcpy(out.data(), raw.data(), out.size() * 4);
        return out;
    }

    bool isViewable(xcb_window_t w)
    {
        Reply<xcb_get_window_attributes_reply_t> r(
            xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, w), nullptr));
        return r && r->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    void sendToRoot(xcb_window_t w, xcb_atom_t type, uint32_t d0, uint32_t d1)
    {
        const xcb_client_message_event_t ev = clientMessage(w, type, d0, d1);
        xcb_send_event(conn, 0, root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&ev));
    }

    // Waits until the server has handled everything sent so far. A server
    // that sees the connection hang up together with unread requests may
    // drop them, so a request is not done until this returns.
    void sync()
    {
        // Its reply cannot come back before the server has processed the earlier requests on this
        // connection; the reply itself is discarded.
        std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
    }

    bool haveWindowManager()
    {
        // A running EWMH manager keeps its check window's id in this root property; 0 or absent
        // means none.
        const std::vector<uint32_t> check =
            cardinals(root, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW);
        return !check.empty() && check.front() != 0;
    }
};

X11Display::X11Display(const char* displayName)
    : m(new Impl)
{
    // Without a name and without a usable $DISPLAY the display stays closed; Impl still exists, so
    // m is never null.
    if (!displayName) {
        displayName = std::getenv("DISPLAY");
        if (!displayName || !*displayName)
            return;
    }
    int screen = 0;
    xcb_connection_t* conn = xcb_connect(displayName, &screen);
    // xcb_connect returns a connection object even on failure, and it must still be disconnected
    // to be freed.
    if (xcb_connection_has_error(conn)) {
        xcb_disconnect(conn);
        return;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    // Steps to the screen xcb_connect chose; for ":0.1" that is the second root.
    for (int i = 0; i < screen && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem || !it.data) {
        xcb_disconnect(conn);
        return;
    }
    m->conn = conn;
    m->root = it.data->root;
    m->screen = screen;
}

X11Display::~X11Display()
{
    if (m->conn)
        xcb_disconnect(m->conn);
}

bool X11Display::isOpen() const
{
    return m->conn != nullptr;
}

std::vector<X11Window> X11Display::topLevels(bool withWithdrawn)
{
    std::vector<X11Window> out;
    if (!m->conn)
        return out;
    // Stacking order is preferred; the plain client list is used only when the manager does not
    // publish it.
    std::vector<uint32_t> managed = m->cardinals(m->root, m->atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
    if (managed.empty())
        managed = m->cardinals(m->root, m->atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
    // Both lists run bottom to top (or oldest to newest).
    out.assign(managed.rbegin(), managed.rend());
    if (!managed.empty() && !withWithdrawn)
        return out;

    Reply<xcb_query_tree_reply_t> r(xcb_query_tree_reply(m->conn, xcb_query_tree(m->conn, m->root), nullptr));
    if (!r)
        return out;
    const xcb_window_t* kids = xcb_query_tree_children(r.p);
    const int n = xcb_query_tree_children_length(r.p);
    std::vector<X11Window> children(kids, kids + n);
    // The query lists children bottom to top; reversing makes them topmost first like the managed
    // list.
    std::reverse(children.begin(), children.end());
    if (managed.empty())
        return children;
    // Under a manager the mapped children are its frames; the unmapped
    // ones include clients that withdrew.
    for (X11Window w : children) {
        // Searching out, which grows here, also keeps a child from being added twice; mapped
        // children are skipped as the manager's frames.
        if (std::find(out.begin(), out.end(), w) == out.end() && !m->isViewable(w))
            out.push_back(w);
    }
    return out;
}

long long X11Display::windowPid(X11Window w)
{
    if (!m->conn)
        return -1;
    const std::vector<uint32_t> v = m->cardinals(w, m->atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
    return v.empty() ? -1 : (long long)v.front();
}

std::string X11Display::title(X11Window w)
{
    if (!m->conn)
        return std::string();
    const std::string utf8 = m->property(w, m->atom("_NET_WM_NAME"), m->atom("UTF8_STRING"));
    if (!utf8.empty())
        return utf8;
    return latin1ToUtf8(m->property(w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING));
}

std::string X11Display::windowClass(X11Window w)
{
    if (!m->conn)
        return std::string();
    // "instance\0class\0"
    const std::string raw = m->property(w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    const size_t first = raw.find('\0');
    if (first == std::string::npos)
        return std::string();
    const size_t end = raw.find('\0', first + 1);
    // For "xterm\0XTerm\0", first is 5 and end is 11, giving substr(6, 5) = "XTerm"; without a
    // second NUL the rest is taken, without any the result is empty.
    return raw.substr(first + 1, end == std::string::npos ? std::string::npos : end - first - 1);
}

bool X11Display::hasOwner(X11Window w)
{
    if (!m->conn)
        return false;
    const std::vector<uint32_t> v = m->cardinals(w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW);
    // WM_TRANSIENT_FOR holds the owner's window id; 0 or absent means none.
    return !v.empty() && v.front() != 0;
}

bool X11Display::isIconic(X11Window w)
{
    if (!m->conn)
        return false;
    const xcb_atom_t wmState = m->atom("WM_STATE");
    // WM_STATE is typed as itself, and its first 32-bit value is the state.
    const std::vector<uint32_t> st = m->cardinals(w, wmState, wmState);
    if (!st.empty() && st.front() == kIconicState)
        return true;
    const xcb_atom_t hidden = m->atom("_NET_WM_STATE_HIDDEN");
    const std::vector<uint32_t> states = m->cardinals(w, m->atom("_NET_WM_STATE"), XCB_ATOM_ATOM);
    return hidden != XCB_ATOM_NONE && std::find(states.begin(), states.end(), hidden) != states.end();
}

bool X11Display::isViewable(X11Window w)
{
    return m->conn && m->isViewable(w);
}

bool X11Display::rect(X11Window w, X11Rect* out)
{
    if (!m->conn)
        return false;
    // Geometry gives the size; its x and y are relative to the parent, often a manager's frame, so
    // the position comes from translating the window's own origin to the root.
    Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(m->conn, xcb_get_geometry(m->conn, w), nullptr));
    if (!g)
        return false;
    Reply<xcb_translate_coordinates_reply_t> t(xcb_translate_coordinates_reply(
        m->conn, xcb_translate_coordinates(m->conn, w, m->root, 0, 0), nullptr));
    if (!t)
        return false;
    out->x = t->dst_x;
    out->y = t->dst_y;
    out->width = g->width;
    out->height = g->height;
    return true;
}

X11Window X11Display::activeWindow()
{
    if (!m->conn)
        return 0;
    const std::vector<uint32_t> v = m->cardinals(m->root, m->atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    return v.empty() ? 0 : v.front();
}

bool X11Display::compositorRunning()
{
    if (!m->conn)
        return false;
    // One selection per screen: screen 0 gives _NET_WM_CM_S0.
    const xcb_atom_t selection = m->atom(("_NET_WM_CM_S" + std::to_string(m->screen)).c_str());
    if (selection == XCB_ATOM_NONE)
        return false;
    Reply<xcb_get_selection_owner_reply_t> r(
        xcb_get_selection_owner_reply(m->conn, xcb_get_selection_owner(m->conn, selection), nullptr));
    return r && r->owner != XCB_NONE;
}

X11Window X11Display::findByTitle(const std::string& wanted)
{
    // Untitled windows are the manager's and other helpers'; none is meant.
    if (wanted.empty())
        return 0;
    // Withdrawn windows are included, so a window hidden to the tray is still found; the topmost
    // match wins.
    for (X11Window w : topLevels(true)) {
        if (title(w) == wanted)
            return w;
    }
    return 0;
}

X11Window X11Display::findByPid(long long pid, bool withWithdrawn)
{
    // Also excludes -1, which windowPid returns for a window without _NET_WM_PID, so such windows
    // never match.
    if (pid <= 0)
        return 0;
    for (X11Window w : topLevels(withWithdrawn)) {
        if (windowPid(w) == pid)
            return w;
    }
    return 0;
}

void X11Display::activate(X11Window w)
{
    if (!m->conn || !w)
        return;
    // EWMH request sent to the root with the redirect and notify masks the manager listens on; the
    // data words carry the source and the current time.
    m->sendToRoot(w, m->atom("_NET_ACTIVE_WINDOW"), kSourcePager, XCB_CURRENT_TIME);
    // Without a manager nobody reads that message: restack directly.
    if (!m->haveWindowManager()) {
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(m->conn, w, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    }
    // Waits here because a one-shot caller closes the connection right after this returns.
    m->sync();
}

void X11Display::restoreAndActivate(X11Window w)
{
    if (!m->conn || !w)
        return;
    // Mapping first brings a withdrawn or iconic window back before the activation request.
    xcb_map_window(m->conn, w);
    activate(w);
}

bool X11Display::requestClose(X11Window w)
{
    if (!m->conn || !w)
        return false;
    const xcb_atom_t protocols = m->atom("WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = m->atom("WM_DELETE_WINDOW");
    const std::vector<uint32_t> supported = m->cardinals(w, protocols, XCB_ATOM_ATOM);
    // Outside the protocol a window closes only when its program's
    // connection is ended, and another program is not ours to end.
    if (deleteWindow == XCB_ATOM_NONE || std::find(supported.begin(), supported.end(), deleteWindow) == supported.end())
        return false;
    const xcb_client_message_event_t ev = clientMessage(w, protocols, deleteWindow, XCB_CURRENT_TIME);
    // Sent to the window itself with an empty event mask, which delivers it to the client that
    // created the window; the data words carry WM_DELETE_WINDOW and the time.
    xcb_send_event(m->conn, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    m->sync();
    return true;
}

bool closeWindowByTitle(const std::string& title)
{
    // A connection to $DISPLAY that closes on return; with no display findByTitle returns 0 and
    // nothing is sent.
    X11Display d;
    const X11Window w = d.findByTitle(title);
    return w != 0 && d.requestClose(w);
}

bool raiseProcessWindow(long long pid)
{
    X11Display d;
    // Mapped windows only, since withWithdrawn defaults to false.
    const X11Window w = d.findByPid(pid);
    if (!w)
        return false;
    d.activate(w);
    return true;
}

}  // namespace platform
