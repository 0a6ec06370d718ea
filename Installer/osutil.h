#pragma once

#include "linux/qtosutil.h"

class QWidget;

// The installer's own operating-system helpers; the instance lock, the
// folders and the identity it shares with the launcher come from the
// platform library.
namespace OSUtil {

void centerOnWidget(QWidget* widget, QWidget* reference);

}  // namespace OSUtil
