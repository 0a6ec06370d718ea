/*
 * Drags a window using the mouse events passed to filter. A press whose button is still held first
 * asks the window system to move the window. Only without a native handle, or when that request
 * fails, does it follow the mouse itself, while a button stays down.
 */
#include "ui/widgets/windowdrag.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace {

std::function<bool(QWindow*)>& systemMoveOverride()
{
    static std::function<bool(QWindow*)> move;
    return move;
}

bool startSystemMove(QWindow* handle)
{
    if (systemMoveOverride())
        return systemMoveOverride()(handle);
    return handle->startSystemMove();
}

}  // namespace

void WindowDrag::setSystemMoveForTesting(std::function<bool(QWindow*)> move)
{
    systemMoveOverride() = std::move(move);
}

void WindowDrag::filter(QWidget* window, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* press = static_cast<QMouseEvent*>(event);
        m_dragging = false;
        if (!(QGuiApplication::mouseButtons() & press->button()))
            return;
        QWindow* handle = window->windowHandle();
        if (handle && startSystemMove(handle))
            return;
        m_dragging = true;
        // Example: a press at (500,300) on a frame at (400,250) keeps offset (100,50), so a move
        // to (520,310) puts the frame at (420,260).
        m_offset = press->globalPos() - window->frameGeometry().topLeft();
        break;
    }
    case QEvent::MouseMove: {
        auto* move = static_cast<QMouseEvent*>(event);
        if (m_dragging && (move->buttons() != Qt::NoButton))
            window->move(move->globalPos() - m_offset);
        break;
    }
    case QEvent::MouseButtonRelease:
        m_dragging = false;
        break;
    default:
        break;
    }
}
