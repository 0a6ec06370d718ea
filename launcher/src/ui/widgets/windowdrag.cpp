#include "ui/widgets/windowdrag.h"

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

void WindowDrag::filter(QWidget* window, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* press = static_cast<QMouseEvent*>(event);
        m_dragging = false;
        QWindow* handle = window->windowHandle();
        if (handle && handle->startSystemMove())
            return;
        m_dragging = true;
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
