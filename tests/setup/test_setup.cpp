// The packed setup folder, installed the way a player does it: the Installer's
// window and install steps unpack the build's tavi.7z, and the installed
// launcher must start from its new folder on its own.
#include "mainwindow.h"
#include "msgbox.h"
#include "osutil.h"
#include "registerhelper.h"

#include <gtest/gtest.h>

#include "support/qt_files.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QVersionNumber>

namespace {

// A private home for the in-process Installer and the launcher it starts;
// set before the application object, as Qt reads some locations only once.
struct Home
{
    QTemporaryDir root;
    Home()
    {
        for (const char* d : {"home", "config", "data", "runtime", "dumps"})
            QDir().mkpath(path(d));
        QFile::setPermissions(path("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("HOME", path("home").toUtf8());
        qputenv("XDG_CONFIG_HOME", path("config").toUtf8());
        qputenv("XDG_DATA_HOME", path("data").toUtf8());
        qputenv("XDG_RUNTIME_DIR", path("runtime").toUtf8());
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char arg0[] = "test_setup";
        static char* argv[] = {arg0, nullptr};
        new QApplication(argc, argv);
        OSUtil::setAppIdentity();
    }
    QString path(const QString& sub) const { return root.path() + "/" + sub; }
};

Home& home()
{
    static Home h;
    return h;
}

using support::readFile;

// Limits only keep a broken program from hanging the run; a loaded
// two-core machine stays well inside them.
template <class Pred>
bool waitFor(Pred done, int limitMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limitMs)
        QTest::qWait(50);
    return done();
}

QProcessEnvironment programEnv()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", home().path("home"));
    env.insert("XDG_CONFIG_HOME", home().path("config"));
    env.insert("XDG_DATA_HOME", home().path("data"));
    env.insert("XDG_RUNTIME_DIR", home().path("runtime"));
    env.insert("DUMPER_OUTPUT_DIR", home().path("dumps"));
    // The programs are ended from outside; their leaks are not this test's.
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    return env;
}

// Runs a program of the package without a player (its hook variable set)
// until it ends, and checks that it ended well.
void runUnattended(const QString& program, const char* hook, const QString& folder, int limitMs)
{
    QProcess p;
    QProcessEnvironment env = programEnv();
    env.insert(hook, "1");
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(folder);
    p.start(program, QStringList());
    ASSERT_TRUE(p.waitForFinished(limitMs)) << qPrintable(program);
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
}

TEST(SetupPackage, HoldsTheProductAndTheInstallerBesideIt)
{
    const QDir setup(NC_SETUP_DIR);
    ASSERT_TRUE(QFileInfo(setup.filePath("Installer")).isExecutable());
    ASSERT_TRUE(QFileInfo::exists(setup.filePath("tavi.7z")));

    QProcess list;
    list.start("/usr/bin/7za", {"l", "-slt", setup.filePath("tavi.7z")});
    ASSERT_TRUE(list.waitForFinished(60000));
    ASSERT_EQ(list.exitCode(), 0);
    const QByteArray listing = list.readAllStandardOutput();
    for (const char* file : {"Nimbra", "Nimbra.png", "playwire", "linkprobe", "faultsend", "updater",
                             "uninstaller", "libDumper.so", "libgmesdk.so", "libtallyscope.so"})
        EXPECT_TRUE(listing.contains(QByteArray("\nPath = ") + file + "\n")) << file;
    // The Installer is not part of the product, and entries lie at the top
    // of the package, not under a folder of the build.
    EXPECT_FALSE(listing.contains("\nPath = Installer\n"));
    EXPECT_FALSE(listing.contains("\nPath = setup-stage"));
    EXPECT_FALSE(listing.contains("\nPath = ./"));
}

// Everything under the private home's folders.
QStringList homeTree()
{
    return support::treeBelow(home().path("home")) + support::treeBelow(home().path("config")) +
           support::treeBelow(home().path("data"));
}

// A player's round: install, start the launcher, uninstall; what the player
// had before stays, nothing else is left.
TEST(SetupPackage, InstallsStartsAndUninstallsWithoutATrace)
{
    home();
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString beside = tmp.path() + "/apps/notes.txt";
    ASSERT_TRUE(support::writeFile(beside, "mine"));
    ASSERT_TRUE(support::writeFile(home().path("home/Desktop/Other.desktop"), "[Desktop Entry]\nExec=other\n"));
    const QStringList before = homeTree();
    // A copy of the setup folder: the install unpacks into it. The Installer
    // program itself is this test, so only the package is copied.
    const QString setup = tmp.path() + "/setup";
    const QString dest = tmp.path() + "/apps/Nimbra/";
    ASSERT_TRUE(QDir().mkpath(setup));
    ASSERT_TRUE(QFile::copy(NC_SETUP_DIR "/tavi.7z", setup + "/tavi.7z"));
    OSUtil::overrideAppDirForTesting(setup);

    // Another test's launcher may run meanwhile: the install then asks to
    // retry until it has ended.
    QTimer retry;
    QObject::connect(&retry, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<MsgBox*>(QApplication::activeModalWidget()))
            box->okButton()->click();
    });
    retry.start(500);

    {
        MainWindow w;
        w.show();
        w.pathLine()->setText(dest);
        ASSERT_TRUE(w.installButton()->isEnabled());
        w.installButton()->click();
        auto* pages = w.findChild<QStackedWidget*>("stackedWidget");
        ASSERT_NE(pages, nullptr);
        // The finish page follows the last install step.
        ASSERT_TRUE(waitFor([&] { return pages->currentIndex() == 2; }, 120000));
        EXPECT_EQ(w.destination(), dest);
        w.close();
    }
    retry.stop();
    OSUtil::overrideAppDirForTesting(QString());

    for (const char* program : {"Nimbra", "playwire", "linkprobe", "faultsend", "updater"})
        EXPECT_TRUE(QFileInfo(dest + program).isExecutable()) << program;
    for (const char* lib : {"libDumper.so", "libgmesdk.so", "libtallyscope.so"})
        EXPECT_TRUE(QFileInfo::exists(dest + lib)) << lib;
    for (const char* setupFile : {"tavi.7z", "Installer"})
        EXPECT_FALSE(QFileInfo::exists(dest + setupFile)) << setupFile;
    // The Start Menu entry starts the installed launcher and shows its icon.
    const QByteArray entry = readFile(home().path("data") + "/applications/Nimbra.desktop");
    EXPECT_TRUE(entry.contains((dest + "Nimbra").toUtf8())) << entry.constData();
    EXPECT_TRUE(entry.contains(("\nIcon=" + dest + "Nimbra.png\n").toUtf8())) << entry.constData();
    EXPECT_FALSE(QImage(dest + "Nimbra.png").isNull());

    // The installed launcher, started from elsewhere, finds its crash-dump
    // library and its resources in its own folder and opens the sign-in window.
    QProcess nimbra;
    nimbra.setProcessEnvironment(programEnv());
    nimbra.setWorkingDirectory(tmp.path());
    nimbra.start(dest + "Nimbra", {"-u"});
    ASSERT_TRUE(nimbra.waitForStarted(30000));
    const QString log = dest + "TaviLauncher.log";
    const bool shown = waitFor([&] { return readFile(log).contains("show LoginWnd"); }, 60000);
    // It stays up with the window open.
    QTest::qWait(1500);
    const bool running = nimbra.state() == QProcess::Running;
    nimbra.kill();
    nimbra.waitForFinished(30000);
    EXPECT_TRUE(shown) << readFile(log).constData() << nimbra.readAllStandardError().constData();
    EXPECT_TRUE(running) << nimbra.readAllStandardError().constData();
    EXPECT_TRUE(readFile(log).contains("Dumperex: 1")) << readFile(log).constData();

    // The install registered the version the launcher itself reports.
    const QRegularExpressionMatch said = QRegularExpression("version: ([0-9.]+)").match(readFile(log));
    ASSERT_TRUE(said.hasMatch());
    const QString registered =
        RegStore::readString("HKEY_LOCAL_MACHINE", RegStore::kUninstallKey, "DisplayVersion");
    EXPECT_EQ(QVersionNumber::fromString(registered).normalized(),
              QVersionNumber::fromString(said.captured(1)).normalized())
        << registered.toStdString() << " / " << said.captured(1).toStdString();

    // Its first start made the autostart entry the uninstaller removes.
    EXPECT_TRUE(QFileInfo::exists(home().path("config/autostart/Nimbra.desktop")));
    ASSERT_TRUE(QFileInfo(dest + "uninstaller").isExecutable());
    // Another test's launcher may run meanwhile: it waits for its end.
    ASSERT_NO_FATAL_FAILURE(runUnattended(dest + "uninstaller", "UNINSTALLER_ASSUME_YES", tmp.path(), 120000));
    EXPECT_FALSE(QFileInfo::exists(dest));
    EXPECT_EQ(homeTree(), before);
    EXPECT_EQ(readFile(beside), "mine");
}

// The Installer as packed starts from the setup folder and, when closed,
// removes that folder.
TEST(SetupPackage, PackedInstallerRunsAndRemovesItsSetupFolder)
{
    home();
    QTemporaryDir tmp;
    const QString setup = tmp.path() + "/setup";
    ASSERT_TRUE(QDir().mkpath(setup));
    for (const char* file : {"Installer", "tavi.7z"})
        ASSERT_TRUE(QFile::copy(QStringLiteral(NC_SETUP_DIR "/") + file, setup + "/" + file)) << file;
    QFile::setPermissions(setup + "/Installer", QFile::permissions(setup + "/Installer") | QFile::ExeOwner);

    ASSERT_NO_FATAL_FAILURE(runUnattended(setup + "/Installer", "INSTALLER_QUIT_AT_START", tmp.path(), 60000));
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(setup); }, 60000));
}

}  // namespace
