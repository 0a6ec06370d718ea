// Catches the pages that would go to the browser, for the schemes given,
// while it exists.
#ifndef TESTS_SUPPORT_PAGE_CATCHER_H
#define TESTS_SUPPORT_PAGE_CATCHER_H

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

namespace support {

class PageCatcher : public QObject {
	Q_OBJECT
public:
	explicit PageCatcher(const QStringList &schemes = {QStringLiteral("https")});
	~PageCatcher() override;
	QList<QUrl> opened;

public slots:
	void open(const QUrl &url);

private:
	QStringList schemes;
};

}  // namespace support

#endif
