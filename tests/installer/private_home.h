// The private home every installer test runs in, made once for the whole
// program, and what an install leaves in it outside its folder: its
// registration and its menu and desktop entries.
#ifndef TESTS_INSTALLER_PRIVATE_HOME_H
#define TESTS_INSTALLER_PRIVATE_HOME_H

#include "osutil.h"
#include "registerhelper.h"

#include "support/qt_files.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

using support::readFile;
using support::writeFile;

// One Qt application and one private home for the whole program: Qt reads
// some of these locations only once.
struct Home
{
    QTemporaryDir root;
    Home()
    {
        for (const char* d : {"home", "config", "data", "runtime"})
            QDir().mkpath(root.path() + "/" + d);
        // As the system makes it; Qt warns about any other.
        QFile::setPermissions(root.path() + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("HOME", (root.path() + "/home").toUtf8());
        qputenv("XDG_CONFIG_HOME", (root.path() + "/config").toUtf8());
        qputenv("XDG_DATA_HOME", (root.path() + "/data").toUtf8());
        qputenv("XDG_RUNTIME_DIR", (root.path() + "/runtime").toUtf8());
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char arg0[] = "test_installer";
        static char* argv[] = {arg0, nullptr};
        new QApplication(argc, argv);
        OSUtil::setAppIdentity();
    }
    QString path(const QString& sub) const { return root.path() + "/" + sub; }
    // Clears everything an install leaves outside its folder.
    void reset()
    {
        for (const char* d : {"home", "config", "data"}) {
            QDir(path(d)).removeRecursively();
            QDir().mkpath(path(d));
        }
    }
};

inline Home& home()
{
    static Home h;
    return h;
}

inline QVariant uninstallValue(const char* name)
{
    return RegStore::readValue("HKEY_LOCAL_MACHINE", RegStore::kUninstallKey, name);
}

// The entries an install places, by where they lie in the private home.
inline const char* const kEntries[] = {"home/Desktop/Nimbra.desktop", "data/applications/Nimbra.desktop",
                                       "data/Nimbra/Quick Launch/Nimbra.desktop", "data/applications/Nimbra-uninstall.desktop"};

// Everything under the private home's folders.
inline QStringList homeTree()
{
    return support::treeBelow(home().root.path() + "/home") + support::treeBelow(home().path("config")) +
           support::treeBelow(home().path("data"));
}

#endif  // TESTS_INSTALLER_PRIVATE_HOME_H
