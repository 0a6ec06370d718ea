/*
 * Routes Qt's opening of http and https addresses to platform::openWithDesktop. install()
 * registers this object's open slot for both schemes with QDesktopServices, and the destructor
 * unregisters them. An address the desktop refuses is only logged.
 */
#include "platform/webpageopener.h"

#include "linux/desktopopen.h"

#include <QDebug>
#include <QDesktopServices>

namespace {

const char* const kSchemes[] = {"http", "https"};

}  // namespace

WebPageOpener::WebPageOpener(QObject* parent)
    : QObject(parent)
{}

WebPageOpener::~WebPageOpener()
{
    for (const char* scheme : kSchemes)
        QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
}

void WebPageOpener::install()
{
    for (const char* scheme : kSchemes)
        QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "open");
}

void WebPageOpener::open(const QUrl& url)
{
    if (!platform::openWithDesktop(url.toEncoded().toStdString()))
        qDebug() << "no desktop opener for" << url.toString();
}
