#pragma once

#include <QObject>
#include <QString>

// The install itself, run on its own thread: unpack, copy, shortcuts,
// registration. Progress goes out as a fraction from 0.0 to 1.0.
class InstallHelper : public QObject
{
    Q_OBJECT
public:
    InstallHelper(const QString& destination, bool desktopShortcut, bool startMenuShortcut);

    // The launcher an install at destination holds, and the name of its
    // shortcuts; the uninstaller looks for the same.
    static QString launcherPath(const QString& destination);
    static QString shortcutName();

    // False when the package could not be unpacked; the install goes on.
    bool unpack();
    void moveFiles();

signals:
    void sigProgress(double percent);

public slots:
    void run();

private:
    QString m_destination;
    bool m_desktop;
    bool m_startMenu;
};
