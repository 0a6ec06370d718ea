/*
 * Registers this object as the desktop URL handler for each given scheme, so opened URLs are
 * recorded instead, and unregisters them on destruction.
 */
#include "support/page_catcher.h"

#include <QDesktopServices>

namespace support {

PageCatcher::PageCatcher(const QStringList &schemes)
	: schemes(schemes)
{
	for (const QString &s : schemes)
		QDesktopServices::setUrlHandler(s, this, "open");
}

PageCatcher::~PageCatcher()
{
	for (const QString &s : schemes)
		QDesktopServices::unsetUrlHandler(s);
}

void PageCatcher::open(const QUrl &url)
{
	opened << url;
}

}  // namespace support
