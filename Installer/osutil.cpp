/*
 * Centres one widget on another's on-screen rectangle. A null argument leaves everything as it is.
 */
#include "osutil.h"

#include <QWidget>

namespace OSUtil {

void centerOnWidget(QWidget* widget, QWidget* reference)
{
    if (!widget || !reference)
        return;
    QRect target(QPoint(0, 0), widget->size());
    target.moveCenter(QRect(reference->mapToGlobal(QPoint(0, 0)), reference->size()).center());
    widget->move(target.topLeft());
}

}  // namespace OSUtil
