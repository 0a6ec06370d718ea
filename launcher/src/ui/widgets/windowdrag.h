#pragma once

#include <QPoint>

class QEvent;
class QWidget;

// Moves a frameless window by its background. Feed it the mouse events seen
// on the background (from an event filter); it never consumes them. A press
// hands the move to the window system where it can do that; elsewhere (for
// example without a window manager) the window follows the mouse itself.
class WindowDrag
{
public:
    void filter(QWidget* window, QEvent* event);
    bool isDragging() const { return m_dragging; }

private:
    bool m_dragging = false;
    QPoint m_offset;
};
