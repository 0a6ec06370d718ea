#pragma once

#include <QObject>
#include <QUrl>

// Opens the launcher's web pages (QDesktopServices::openUrl with http or
// https) through the desktop's opener as the shared platform layer starts
// it: by argument vector and with none of the launcher's files or sockets,
// which Qt's own opener would pass on to the browser.
class WebPageOpener : public QObject
{
    Q_OBJECT
public:
    explicit WebPageOpener(QObject* parent = nullptr);
    // Hands the two schemes back to Qt.
    ~WebPageOpener() override;

    // From now on QDesktopServices::openUrl comes here for http and https.
    void install();

public slots:
    void open(const QUrl& url);
};
