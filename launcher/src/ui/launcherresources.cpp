#include "ui/launcherresources.h"

#include <QGuiApplication>
#include <QIcon>
#include <QtGlobal>

void initLauncherResources()
{
    // The build defines NIMBRA_LAUNCHER_QRC when it compiles the launcher's
    // .qrc files.
#ifdef NIMBRA_LAUNCHER_QRC
    static const bool registered = [] {
        Q_INIT_RESOURCE(res);
        Q_INIT_RESOURCE(wcore);
        Q_INIT_RESOURCE(wsettings);
        Q_INIT_RESOURCE(wpay);
        Q_INIT_RESOURCE(wlaunch);
        Q_INIT_RESOURCE(wmain);
#ifdef NIMBRA_LAUNCHER_I18N
        Q_INIT_RESOURCE(zh_cn_i18n);
#endif
        return true;
    }();
    Q_UNUSED(registered);
#endif
}

QIcon launcherIcon()
{
    QIcon icon = QGuiApplication::windowIcon();
    if (icon.isNull())
        icon = QIcon(QStringLiteral("://pix/app.png"));
    return icon;
}
