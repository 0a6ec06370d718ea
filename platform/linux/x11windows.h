// Other programs' top-level windows on an X11 desktop: finding them by
// title or by process, raising, restoring and asking them to close, through
// xcb and the window manager's EWMH hints; and whether a compositor runs.
// Without a display (no DISPLAY, or a server that cannot be reached) every
// lookup finds nothing and every request does nothing, so callers need no
// special case.
#ifndef PLATFORM_LINUX_X11WINDOWS_H
#define PLATFORM_LINUX_X11WINDOWS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// An X11 window id; 0 is "no window".
typedef uint32_t X11Window;

struct X11Rect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// One connection to the display for a single lookup or a short series of
// them. Not shared between threads: each caller opens its own.
class X11Display
{
public:
    // displayName nullptr: $DISPLAY.
    explicit X11Display(const char* displayName = nullptr);
    ~X11Display();
    X11Display(const X11Display&) = delete;
    X11Display& operator=(const X11Display&) = delete;

    bool isOpen() const;

    // Top-level client windows, topmost first: the window manager's
    // stacking list, else its client list, else the root's children. The
    // manager lists only mapped windows; withWithdrawn adds the root's
    // unmapped children (a window hidden to the tray) after them.
    std::vector<X11Window> topLevels(bool withWithdrawn = false);

    // _NET_WM_PID, -1 when the window does not say.
    long long windowPid(X11Window w);
    // _NET_WM_NAME (UTF-8), else WM_NAME (Latin-1), as UTF-8.
    std::string title(X11Window w);
    // The class part of WM_CLASS.
    std::string windowClass(X11Window w);
    // Transient for another window: it has an owner.
    bool hasOwner(X11Window w);
    // Minimised: WM_STATE iconic or _NET_WM_STATE hidden.
    bool isIconic(X11Window w);
    bool isViewable(X11Window w);
    // The window's rectangle in root coordinates; false when it is gone.
    bool rect(X11Window w, X11Rect* out);
    // The window manager's _NET_ACTIVE_WINDOW, 0 when there is none.
    X11Window activeWindow();
    // A compositing manager runs on the display's screen: the
    // _NET_WM_CM_S<screen> selection has an owner. Without one, the
    // see-through pixels of a window show black.
    bool compositorRunning();

    // The first top-level window (withdrawn ones included) whose title is
    // exactly this text; 0 when there is none or the text is empty.
    X11Window findByTitle(const std::string& title);
    // The first top-level window of the process; 0 when there is none.
    X11Window findByPid(long long pid, bool withWithdrawn = false);

    // Asks the window manager to raise and focus the window.
    void activate(X11Window w);
    // Maps the window (de-iconifying it), then activates it.
    void restoreAndActivate(X11Window w);
    // Asks the window to close the way its close box would: a
    // WM_DELETE_WINDOW message. False when the window does not take part in
    // that protocol; it is then left open, since the only other way is to
    // end its program's connection.
    bool requestClose(X11Window w);

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

// One-shot forms on $DISPLAY. True when a window was found and asked.
bool closeWindowByTitle(const std::string& title);
bool raiseProcessWindow(long long pid);

}  // namespace platform

#endif  // PLATFORM_LINUX_X11WINDOWS_H
