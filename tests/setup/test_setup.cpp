// The packed setup folder, installed the way a player does it: the Installer's
// window and install steps unpack the build's tavi.7z, and the installed
// launcher must start from its new folder on its own.
#include "linux/installrecord.h"
#include "mainwindow.h"
#include "msgbox.h"
#include "osutil.h"
#include "registerhelper.h"
#include "setupwindows.h"

#include <gtest/gtest.h>

#include "installer/process_group.h"
#include "installer/readonly_folder.h"
#include "installer/tree_state.h"
#include "support/qt_files.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QVersionNumber>

#include <sys/stat.h>
#include <unistd.h>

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
// until it ends, and checks that it ended well; what it printed, for more.
QByteArray runUnattended(const QString& program, const char* hook, const QString& folder, int limitMs)
{
    GroupProcess p;
    QProcessEnvironment env = programEnv();
    env.insert(hook, "1");
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(folder);
    p.start(program, QStringList());
    const bool ended = p.waitForFinished(limitMs);
    const QByteArray said = p.readAllStandardOutput() + p.readAllStandardError();
    EXPECT_TRUE(ended) << qPrintable(program);
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << said.constData();
    return said;
}

int modeOf(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Answers any message box the Installer shows (its first button when it has
// no second), keeping the texts: the scenario expects none, so a box ends
// the wait at once instead of being answered again and again.
struct BoxWatch
{
    QStringList texts;
    QTimer timer;
    BoxWatch()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<MsgBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            texts << box->label()->text();
            (box->cancelButton()->isHidden() ? box->okButton() : box->cancelButton())->click();
        });
        timer.start(100);
    }
};

// Runs the Installer's window from its start page to its last page, as the
// player does; the last page, or null when it never came.
FinishedWnd* installThroughTheWindow(MainWindow& w, const QString& dest, BoxWatch& boxes)
{
    w.show();
    w.pathLine()->setText(dest);
    EXPECT_TRUE(w.installButton()->isEnabled());
    w.installButton()->click();
    auto* pages = w.findChild<QStackedWidget*>("stackedWidget");
    EXPECT_NE(pages, nullptr);
    if (!pages)
        return nullptr;
    waitFor([&] { return pages->currentIndex() == 2 || !boxes.texts.isEmpty(); }, 120000);
    EXPECT_EQ(boxes.texts, QStringList());
    return qobject_cast<FinishedWnd*>(pages->currentWidget());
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

// A player's round on a private home: an install that fails, one that
// works, the launcher started, the uninstall. The player installs into a
// folder of their own, over an earlier install's entries, from a setup
// folder that holds a file of theirs, while a launcher started by hand
// from elsewhere runs. Whatever was the player's stays; nothing else is
// left, and no step waits on what it cannot change.
TEST(SetupPackage, InstallsStartsAndUninstallsWithoutATrace)
{
    home();
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString beside = tmp.path() + "/apps/notes.txt";
    const QString dest = tmp.path() + "/apps/Nimbra/";
    ASSERT_TRUE(support::writeFile(beside, "mine"));
    ASSERT_TRUE(support::writeFile(dest + "mysave.dat", "my save"));
    ASSERT_TRUE(support::writeFile(home().path("home/Desktop/Other.desktop"), "[Desktop Entry]\nExec=other\n"));
    // An earlier install's entries, from before entries had an icon.
    const QByteArray stale = "[Desktop Entry]\nType=Application\nName=Nimbra\nExec=\"" + dest.toUtf8() + "Nimbra\"\n";
    for (const char* entry : {"home/Desktop/Nimbra.desktop", "data/applications/Nimbra.desktop"})
        ASSERT_TRUE(support::writeFile(home().path(entry), stale));
    const QStringList before = homeTree();
    // A copy of the setup folder, as a download leaves it: first damaged,
    // then whole. The Installer program itself is this test, so only the
    // package is copied.
    const QString setup = tmp.path() + "/setup";
    ASSERT_TRUE(QDir().mkpath(setup));
    QFile package(NC_SETUP_DIR "/tavi.7z");
    ASSERT_TRUE(package.open(QIODevice::ReadOnly));
    ASSERT_TRUE(support::writeFile(setup + "/tavi.7z", package.read(4096)));
    // The player's own files beside it, one named like a file of the
    // package: none of them is written or installed.
    ASSERT_TRUE(support::writeFile(setup + "/readme-of-mine.txt", "mine"));
    ASSERT_TRUE(support::writeFile(setup + "/Nimbra.png", "my picture"));
    ASSERT_TRUE(support::writeFile(setup + "/photos/holiday.jpg", "my photo"));
    support::TreeState setupBefore = support::treeState(setup);
    const int destMode = modeOf(dest);
    OSUtil::overrideAppDirForTesting(setup);
    // A launcher of this account from elsewhere: it holds none of the files.
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/elsewhere"));
    ASSERT_TRUE(QFile::copy("/bin/sleep", tmp.path() + "/elsewhere/Nimbra"));
    GroupProcess other;
    other.start(tmp.path() + "/elsewhere/Nimbra", {"600"});
    ASSERT_TRUE(other.waitForStarted());
    BoxWatch boxes;

    {
        // The package is cut short: the install says it failed and points
        // nothing at a launcher that is not there.
        MainWindow w;
        FinishedWnd* last = installThroughTheWindow(w, dest, boxes);
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->titleLabel()->text(), "Nimbra could not be installed");
        EXPECT_EQ(last->reasonLabel()->text(), "Failed to unpack package.");
        EXPECT_TRUE(last->startButton()->isHidden());
        EXPECT_FALSE(w.installFailure().isEmpty());
        // The setup files stay for another try.
        EXPECT_FALSE(w.installSucceeded());
        w.close();
    }
    EXPECT_EQ(homeTree(), before);
    EXPECT_FALSE(RegStore::readValue("HKEY_LOCAL_MACHINE", RegStore::kUninstallKey, "InstallLocation").isValid());
    EXPECT_EQ(support::treeBelow(QDir::cleanPath(dest)), QStringList{"/mysave.dat"});
    EXPECT_EQ(support::treeState(setup), setupBefore);

    ASSERT_TRUE(QFile::remove(setup + "/tavi.7z"));
    ASSERT_TRUE(QFile::copy(NC_SETUP_DIR "/tavi.7z", setup + "/tavi.7z"));
    setupBefore = support::treeState(setup);
    {
        // The whole package, from a setup folder that cannot be written (a
        // read-only medium): nothing is written there.
        ReadOnlyFolder readOnly(setup);
        ASSERT_TRUE(readOnly.isReadOnly()) << "this machine offers no read-only folder";
        MainWindow w;
        FinishedWnd* last = installThroughTheWindow(w, dest, boxes);
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->titleLabel()->text(), "Nimbra has been installed");
        EXPECT_FALSE(last->startButton()->isHidden());
        EXPECT_EQ(w.destination(), dest);
        EXPECT_TRUE(w.installSucceeded());
        w.close();
    }
    OSUtil::overrideAppDirForTesting(QString());

    for (const char* program : {"Nimbra", "playwire", "linkprobe", "faultsend", "updater", "uninstaller"})
        EXPECT_TRUE(QFileInfo(dest + program).isExecutable()) << program;
    for (const char* lib : {"libDumper.so", "libgmesdk.so", "libtallyscope.so"})
        EXPECT_TRUE(QFileInfo::exists(dest + lib)) << lib;
    for (const char* setupFile : {"tavi.7z", "Installer"})
        EXPECT_FALSE(QFileInfo::exists(dest + setupFile)) << setupFile;
    EXPECT_EQ(readFile(dest + "mysave.dat"), "my save");
    // The player's folder keeps its mode; only the package's files came in.
    EXPECT_EQ(modeOf(dest), destMode);
    for (const char* mine : {"readme-of-mine.txt", "photos"})
        EXPECT_FALSE(QFileInfo::exists(dest + mine)) << mine;
    // The setup folder is as it was, byte for byte: the package was
    // unpacked in the install's own folder.
    EXPECT_EQ(support::treeState(setup), setupBefore);
    // The earlier entries were replaced: they start the installed launcher
    // and show its icon; the menu also offers the uninstaller.
    for (const char* where : {"home/Desktop/Nimbra.desktop", "data/applications/Nimbra.desktop"}) {
        const QByteArray entry = readFile(home().path(where));
        EXPECT_TRUE(entry.contains((dest + "Nimbra").toUtf8())) << where << entry.constData();
        EXPECT_TRUE(entry.contains(("\nIcon=" + dest + "Nimbra.png\n").toUtf8())) << where << entry.constData();
    }
    const QByteArray uninstallEntry = readFile(home().path("data/applications/Nimbra-uninstall.desktop"));
    EXPECT_TRUE(uninstallEntry.contains(("Exec=\"" + dest + "uninstaller\"").toUtf8())) << uninstallEntry.constData();
    EXPECT_FALSE(QImage(dest + "Nimbra.png").isNull());

    // The installed launcher, started from elsewhere, finds its crash-dump
    // library and its resources in its own folder and opens the sign-in window.
    {
        GroupProcess nimbra;
        nimbra.setProcessEnvironment(programEnv());
        nimbra.setWorkingDirectory(tmp.path());
        nimbra.start(dest + "Nimbra", {"-u"});
        ASSERT_TRUE(nimbra.waitForStarted(30000));
        const QString log = dest + "TaviLauncher.log";
        const bool shown = waitFor([&] { return readFile(log).contains("show LoginWnd"); }, 60000);
        // It stays up with the window open.
        QTest::qWait(1500);
        const bool running = nimbra.state() == QProcess::Running;
        EXPECT_TRUE(shown) << readFile(log).constData() << nimbra.readAllStandardError().constData();
        EXPECT_TRUE(running) << nimbra.readAllStandardError().constData();
        EXPECT_TRUE(readFile(log).contains("Dumperex: 1")) << readFile(log).constData();
        // The log names the player and the servers: this account's only.
        EXPECT_EQ(modeOf(log), 0600);

        // The install registered the version the launcher itself reports.
        const QRegularExpressionMatch said = QRegularExpression("version: ([0-9.]+)").match(readFile(log));
        ASSERT_TRUE(said.hasMatch());
        const QString registered =
            RegStore::readString("HKEY_LOCAL_MACHINE", RegStore::kUninstallKey, "DisplayVersion");
        EXPECT_EQ(QVersionNumber::fromString(registered).normalized(),
                  QVersionNumber::fromString(said.captured(1)).normalized())
            << registered.toStdString() << " / " << said.captured(1).toStdString();
    }

    // Its first start made the autostart entry the uninstaller removes.
    EXPECT_TRUE(QFileInfo::exists(home().path("config/autostart/Nimbra.desktop")));
    ASSERT_TRUE(QFileInfo(dest + "uninstaller").isExecutable());
    const QByteArray said = runUnattended(dest + "uninstaller", "UNINSTALLER_ASSUME_YES", tmp.path(), 120000);
    EXPECT_TRUE(said.contains("uninstaller: Nimbra has been uninstalled\n")) << said.constData();
    // The player's save stays, and with it the folder; the earlier entries
    // were the install's and went.
    EXPECT_EQ(support::treeBelow(QDir::cleanPath(dest)), QStringList{"/mysave.dat"});
    QStringList after = before;
    after.removeAll("/Desktop/Nimbra.desktop");
    after.removeAll("/applications/Nimbra.desktop");
    EXPECT_EQ(homeTree(), after);
    EXPECT_FALSE(QFileInfo::exists(InstallRecord::path()));
    EXPECT_EQ(readFile(beside), "mine");
    EXPECT_EQ(other.state(), QProcess::Running);
}

// The Installer as packed starts from the setup folder; closed before it
// installs, it leaves the folder as it was.
TEST(SetupPackage, PackedInstallerRunsAndAQuitKeepsTheSetupFiles)
{
    home();
    QTemporaryDir tmp;
    const QString setup = tmp.path() + "/setup";
    ASSERT_TRUE(QDir().mkpath(setup));
    for (const char* file : {"Installer", "tavi.7z"})
        ASSERT_TRUE(QFile::copy(QStringLiteral(NC_SETUP_DIR "/") + file, setup + "/" + file)) << file;
    QFile::setPermissions(setup + "/Installer", QFile::permissions(setup + "/Installer") | QFile::ExeOwner);

    const support::TreeState before = support::treeState(setup);

    runUnattended(setup + "/Installer", "INSTALLER_QUIT_AT_START", tmp.path(), 60000);
    EXPECT_TRUE(readFile(home().path("runtime/Nimbra/TaviInstaller.log")).contains("nothing installed, setup files kept"))
        << readFile(home().path("runtime/Nimbra/TaviInstaller.log")).constData();
    EXPECT_EQ(support::treeState(setup), before);
}

#ifdef NC_LOOPBACK_SERVICE
// The service rewrites an install's settings: it refuses an install that
// belongs to another account (files it wrote there as root would be out of
// the launcher's reach), and says how to run it instead.
TEST(LoopbackService, RefusesAnInstallOfAnotherAccount)
{
    QTemporaryDir tmp;
    QString folder = tmp.path();
    if (::geteuid() == 0)
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
    else
        folder = "/";
    GroupProcess service;
    service.start(NC_LOOPBACK_SERVICE, {"--nimbra-dir", folder});
    ASSERT_TRUE(service.waitForFinished(60000));
    const QByteArray said = service.readAllStandardError();
    EXPECT_EQ(service.exitCode(), 1) << said.constData();
    EXPECT_TRUE(said.startsWith("loopback-service: --nimbra-dir must run as the account that owns the install"))
        << said.constData();
    EXPECT_FALSE(QFileInfo::exists(folder + "/comm.ini"));
}

// Nimbra reaches the API and the launch channel on fixed ports at the host its
// settings name: the service takes the ports on a loopback address where they
// are free and names it there, with a certificate for it. Two services run
// side by side while 127.0.0.1 has those ports taken (here, or by another
// program); a second service for the same installation refuses. The
// certificate lies in the account's private temporary folder, not in the
// installation: what a service leaves there is the installation's settings
// files alone, which the uninstaller knows.
TEST(LoopbackService, RunsBesideOthersThatHoldItsPorts)
{
    QTcpServer apiPort, channelPort;
    const bool tookBoth = apiPort.listen(QHostAddress::LocalHost, 8051) && channelPort.listen(QHostAddress::LocalHost, 8071);
    QTemporaryDir tmp;
    const QString runtime = tmp.path() + "/runtime";
    ASSERT_TRUE(QDir().mkpath(runtime));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", runtime);
    const QStringList installs{tmp.path() + "/one", tmp.path() + "/two"};
    GroupProcess services[2];
    for (int i = 0; i < 2; i++) {
        ASSERT_TRUE(QDir().mkpath(installs[i]));
        services[i].setProcessChannelMode(QProcess::MergedChannels);
        services[i].setProcessEnvironment(env);
        services[i].start(NC_LOOPBACK_SERVICE, {"--nimbra-dir", installs[i]});
    }
    const QStringList settingsFiles{"/comm.ini", "/config", "/config/client.config", "/faultsend.cfg"};
    QStringList addresses, certificates;
    for (int i = 0; i < 2; i++) {
        QByteArray said;
        ASSERT_TRUE(waitFor(
            [&] {
                services[i].waitForReadyRead(100);
                said += services[i].readAll();
                return said.contains("\nready\n") || services[i].state() == QProcess::NotRunning;
            },
            120000))
            << said.constData();
        ASSERT_TRUE(said.contains("\nready\n")) << said.constData();
        const QSettings comm(installs[i] + "/comm.ini", QSettings::IniFormat);
        const QString host = comm.value("sys/serverip").toString();
        SCOPED_TRACE(host.toStdString());
        const QHostAddress address(host);
        EXPECT_TRUE(address.isInSubnet(QHostAddress("127.0.0.0"), 8));
        EXPECT_EQ(comm.value("sys/serverip_ws").toString(), host);
        EXPECT_TRUE(said.contains("HTTPS API        https://" + host.toUtf8() + ":8051\n")) << said.constData();
        EXPECT_EQ(support::treeBelow(installs[i]), settingsFiles) << qPrintable(support::treeBelow(installs[i]).join(' '));
        addresses << host;

        // Both fixed ports answer there with a certificate that names it.
        const QString certificate = comm.value("sys/api_certificate").toString();
        EXPECT_TRUE(certificate.startsWith(runtime + "/Nimbra/")) << qPrintable(certificate);
        certificates << certificate;
        const auto trusted = QSslCertificate::fromPath(certificate);
        ASSERT_EQ(trusted.size(), 1);
        for (const quint16 port : {8051, 8071}) {
            QSslSocket socket;
            QSslConfiguration tls = socket.sslConfiguration();
            tls.setCaCertificates(trusted);
            socket.setSslConfiguration(tls);
            socket.connectToHostEncrypted(host, port);
            EXPECT_TRUE(socket.waitForEncrypted(30000)) << port << " " << qPrintable(socket.errorString());
        }
    }
    EXPECT_NE(addresses[0], addresses[1]);
    if (tookBoth) {
        EXPECT_FALSE(addresses.contains("127.0.0.1")) << qPrintable(addresses.join(' '));
    }

    GroupProcess again;
    again.start(NC_LOOPBACK_SERVICE, {"--nimbra-dir", installs[0]});
    ASSERT_TRUE(again.waitForFinished(60000));
    EXPECT_EQ(again.exitCode(), 1);
    EXPECT_EQ(again.readAllStandardError(),
              "loopback-service: another loopback-service serves " + QFile::encodeName(installs[0]) + "/; end it first\n");

    EXPECT_NE(certificates[0], certificates[1]);
    for (int i = 0; i < 2; i++) {
        services[i].terminate();
        EXPECT_TRUE(services[i].waitForFinished(30000)) << qPrintable(installs[i]);
        EXPECT_EQ(support::treeBelow(installs[i]), settingsFiles) << qPrintable(support::treeBelow(installs[i]).join(' '));
        EXPECT_FALSE(QFileInfo::exists(certificates[i])) << qPrintable(certificates[i]);
    }
}
#endif

}  // namespace
