#pragma once

#include <QPoint>

#include <functional>

class QEvent;
class QWidget;
class QWindow;

// Moves a frameless window by its background. Feed it the mouse events seen
// on the background (from an event filter); it never consumes them. A press
// hands the move to the window system where it can do that; elsewhere (for
// example without a window manager) the window follows the mouse itself.
//
// Only a press whose button is still held starts a move: a press that
// reaches the background late (after a dialog it opened has been closed,
// its release long gone) would otherwise leave the window glued to the
// pointer until the next click.
class WindowDrag
{
public:
    void filter(QWidget* window, QEvent* event);
    bool isDragging() const { return m_dragging; }

    // Replaces the window system's move (tests observe moves with it); an
    // empty function restores it.
    static void setSystemMoveForTesting(std::function<bool(QWindow*)> move);

private:
    bool m_dragging = false;
    QPoint m_offset;
};
