#include "ui/launcherresources.h"

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QtGlobal>

#include <future>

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

namespace {

QImage decodeLoginBackground()
{
    QImage image(QStringLiteral(":/pix/bg_login.png"));
    // Converted once here rather than on the first paint.
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    return image;
}

// Only the GUI thread touches this; the decoding thread hands over nothing
// but its result.
std::shared_future<QImage>& pendingLoginBackground()
{
    static std::shared_future<QImage> pending;
    return pending;
}

}  // namespace

void startLoginBackground()
{
    initLauncherResources();
    std::shared_future<QImage>& pending = pendingLoginBackground();
    if (!pending.valid())
        pending = std::async(std::launch::async, decodeLoginBackground).share();
}

const QImage& loginBackground()
{
    std::shared_future<QImage>& pending = pendingLoginBackground();
    if (!pending.valid())
        pending = std::async(std::launch::deferred, decodeLoginBackground).share();
    return pending.get();
}
