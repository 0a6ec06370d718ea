// Platform helpers: auto start, centring, window lookups without a display,
// machine facts from /proc and /sys fixtures, and the HEVC model tables.
#include "platform/gpucaps.h"
#include "platform/osutil.h"

#include "support/launcher_app.h"
#include "support/test_programs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QTemporaryDir>
#include <QVector>
#include <QWidget>

#include <gtest/gtest.h>

#include "support/scoped_env.h"

#include "support/qt_files.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <dlfcn.h>
#if __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
#endif

#include <unistd.h>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Sets an environment variable for the scope of a test (a null value unsets).
class ScopedEnv : public support::ScopedEnv
{
public:
    // A null QByteArray unsets the variable, while an empty but non-null one sets it to the empty
    // string.
    ScopedEnv(const char* name, const QByteArray& value)
        : support::ScopedEnv(name, value.isNull() ? nullptr : value.constData())
    {
    }
};

void writeFile(const QString& path, const QByteArray& data)
{
    // A fatal assertion here only returns from this helper, so the calling test carries on after a
    // failed write.
    ASSERT_TRUE(support::writeFile(path, data)) << qPrintable(path);
}

class OSUtilTest : public testing::Test
{
protected:
    void SetUp() override
    {
        launcherTestApp();
        // Each test gets its own temporary folder, which is removed when the fixture is destroyed.
        ASSERT_TRUE(m_dir.isValid());
    }
    QString path(const QString& name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
};

}  // namespace

TEST_F(OSUtilTest, QuotedPaths)
{
    struct Case
    {
        const char* path;
        bool native;
        const char* quoted;
    } cases[] = {
        {"/opt/Nimbra/Nimbra", false, "\"/opt/Nimbra/Nimbra\""},
        {"/opt/Nimbra/Nimbra", true, "\"/opt/Nimbra/Nimbra\""},
        {"/home/a b/c", false, "\"/home/a b/c\""},
        {"", false, "\"\""},
    };
    // The native flag changes nothing for these paths, and an empty path still gets its two
    // quotes.
    for (const Case& c : cases)
        EXPECT_EQ(OSUtil::quotedNativePath(c.path, c.native), c.quoted) << c.path;
}

TEST_F(OSUtilTest, AutoStartEntryComesAndGoes)
{
    // Puts the user configuration folder inside the temporary folder, so the entry is written at
    // config/autostart/<application name>.desktop.
    ScopedEnv config("XDG_CONFIG_HOME", QFile::encodeName(path("config")));
    const QString entry = path("config/autostart/") + QCoreApplication::applicationName() + ".desktop";
    // Nothing has been written yet, so auto start reads as off.
    EXPECT_FALSE(OSUtil::isAutoStart());

    OSUtil::setAutoStart(true);
    EXPECT_TRUE(OSUtil::isAutoStart());
    QFile f(entry);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    // The Exec line must carry the program path exactly as desktopExecQuoted renders it.
    EXPECT_TRUE(text.contains(
        "\nExec=" + OSUtil::detail::desktopExecQuoted(QCoreApplication::applicationFilePath()) + "\n"));

    OSUtil::setAutoStart(true);  // writing again keeps one entry
    EXPECT_TRUE(OSUtil::isAutoStart());
    OSUtil::setAutoStart(false);
    EXPECT_FALSE(OSUtil::isAutoStart());
    // Turning auto start off deletes the file rather than editing it.
    EXPECT_FALSE(QFile::exists(entry));
    // Turning it off again with no file present changes nothing and raises no error.
    OSUtil::setAutoStart(false);
    EXPECT_FALSE(OSUtil::isAutoStart());
}

TEST_F(OSUtilTest, AutoStartExecLineSurvivesSpecialCharacters)
{
    struct Case
    {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/opt/Nimbra/Nimbra", "\"/opt/Nimbra/Nimbra\""},
        {"/home/a b/Nimbra", "\"/home/a b/Nimbra\""},
        {"/x/100%/n", "\"/x/100%%/n\""},
        {"/x/$HOME/n", "\"/x/\\\\$HOME/n\""},
        {"/x/q\"t/n", "\"/x/q\\\\\"t/n\""},
        {"/x/b\\s/n", "\"/x/b\\\\\\\\s/n\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OSUtil::detail::desktopExecQuoted(c.path), c.exec) << c.path;
}

TEST_F(OSUtilTest, CentringOnWidgetsAndRectangles)
{
    std::unique_ptr<QWidget> referenceOwner, dialogOwner;
    {
#ifdef __SANITIZE_ADDRESS__
        // The font set-up of the first widget keeps fontconfig's caches.
        __lsan::ScopedDisabler disabler;
#endif
        // The widgets are created inside the disabler's scope so that only their set-up
        // allocations are exempt. The owners keep the widgets alive after the block ends.
        referenceOwner.reset(new QWidget);
        dialogOwner.reset(new QWidget);
    }
    QWidget& reference = *referenceOwner;
    QWidget& dialog = *dialogOwner;
    // The reference centre is (299, 249). A 200×100 dialog centred there sits at (100+(400−200)/2,
    // 100+(300−100)/2) = (200, 200).
    reference.setGeometry(100, 100, 400, 300);
    dialog.resize(200, 100);

    // The reference need not be shown.
    OSUtil::centerOnWidget(&dialog, &reference);
    EXPECT_EQ(dialog.geometry().center(), reference.geometry().center());
    EXPECT_EQ(dialog.pos(), QPoint(200, 200));

    // (1000−200)/2 = 400 and (800−100)/2 = 350.
    OSUtil::centerOnRect(&dialog, QRect(0, 0, 1000, 800));
    EXPECT_EQ(dialog.pos(), QPoint(400, 350));

    // A null dialog or a null reference leaves the position as it was.
    OSUtil::centerOnWidget(nullptr, &reference);
    OSUtil::centerOnWidget(&dialog, nullptr);
    EXPECT_EQ(dialog.pos(), QPoint(400, 350));
}

TEST_F(OSUtilTest, WindowLookupsWithoutDisplayFindNothing)
{
    // A null value unsets DISPLAY, so no X connection can be opened.
    ScopedEnv display("DISPLAY", QByteArray());
    // Pid 0, a negative pid and this process all give an empty rectangle.
    for (qint64 pid : {qint64(0), qint64(-1), qint64(::getpid())})
        EXPECT_TRUE(OSUtil::findStreamingWindow(pid).isNull()) << pid;
    // Must simply return when there is no display.
    OSUtil::activateProcessWindow(::getpid());
    // Other test processes may share this program's name; without windows
    // none of them shows an account.
    EXPECT_TRUE(OSUtil::retrieveLoginedIDs().isEmpty());
}

TEST_F(OSUtilTest, ElevationIsNeverNeeded)
{
    // Both calls report true without asking for anything.
    EXPECT_TRUE(OSUtil::isElevated());
    EXPECT_TRUE(OSUtil::ensureElevated());
}

TEST_F(OSUtilTest, MachineFacts)
{
    const double ram = OSUtil::getRAM();
    EXPECT_GT(ram, 0.0);
    // A second call gives the same figure.
    EXPECT_EQ(OSUtil::getRAM(), ram);
    EXPECT_GT(OSUtil::smallCaptionHeight(), 0);

    const QByteArray cpuinfo = "processor\t: 0\nvendor_id\t: GenuineIntel\n"
                               "model name\t: Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz\n"
                               "processor\t: 1\nmodel name\t: other\n";
    // The first processor's model name is taken, and later model name lines are ignored.
    EXPECT_EQ(OSUtil::detail::cpuNameFromCpuInfo(cpuinfo), "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz");
    // Without any model name line the result is a null string.
    EXPECT_EQ(OSUtil::detail::cpuNameFromCpuInfo("processor : 0\n"), QString());
}

TEST_F(OSUtilTest, DisplayAdaptersFromPciDevicesAndIds)
{
    const QString sys = path("sys");
    // Each device folder holds class, vendor and device files ending in a newline.
    auto device = [&](const char* addr, const char* cls, const char* vendor, const char* dev) {
        writeFile(sys + "/" + addr + "/class", QByteArray(cls) + "\n");
        writeFile(sys + "/" + addr + "/vendor", QByteArray(vendor) + "\n");
        writeFile(sys + "/" + addr + "/device", QByteArray(dev) + "\n");
    };
    device("0000:01:00.0", "0x030000", "0x10de", "0x1c03");
    device("0000:00:02.0", "0x030000", "0x8086", "0x5916");
    device("0000:00:1f.3", "0x040300", "0x8086", "0x9d71");  // audio, not display
    device("0000:02:00.0", "0x038000", "0x1002", "0x9999");  // not in pci.ids
    // The comment line contains a device number, the subsystem line is indented twice, and the
    // class section starts with C. None of them may be taken as a device name.
    writeFile(path("pci.ids"),
              "# comment 1c03\n"
              "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
              "\t67df  Ellesmere [Radeon RX 470/480/570/570X/580/580X/590]\n"
              "10de  NVIDIA Corporation\n"
              "\t1c02  GP106 [GeForce GTX 1060 3GB]\n"
              "\t1c03  GP106 [GeForce GTX 1060 6GB]\n"
              "\t\t1043 85ac  Dual GeForce GTX 1060 6GB\n"
              "8086  Intel Corporation\n"
              "\t5916  HD Graphics 620\n"
              "C 03  Display controller\n"
              "\t00  VGA compatible controller\n");

    // Only class 0x03xxxx entries count. So the audio device is dropped, while the unlisted
    // 0x038000 device stays.
    const auto devices = OSUtil::detail::pciDisplayDevices(sys, path("pci.ids"));
    ASSERT_EQ(devices.size(), 3);
    EXPECT_EQ(devices[0].address, "0000:00:02.0");  // address order: adapter 0 first
    EXPECT_EQ(devices[0].vendorId, 0x8086);
    // The name is the vendor line and the device line joined by a space.
    EXPECT_EQ(devices[0].name, "Intel Corporation HD Graphics 620");
    EXPECT_EQ(devices[1].name, "NVIDIA Corporation GP106 [GeForce GTX 1060 6GB]");
    // A device missing from the ids file is still listed, with an empty name.
    EXPECT_EQ(devices[2].name, QString());

    EXPECT_EQ(OSUtil::detail::pciIdsName(path("pci.ids"), 0x10de, 0x1c02),
              "NVIDIA Corporation GP106 [GeForce GTX 1060 3GB]");
    // A known vendor with no matching device line gives an empty name, and so does an empty ids
    // path.
    EXPECT_EQ(OSUtil::detail::pciIdsName(path("pci.ids"), 0x10de, 0x0000), QString());
    EXPECT_EQ(OSUtil::detail::pciIdsName(QString(), 0x10de, 0x1c03), QString());
    // A missing device folder gives an empty list.
    EXPECT_TRUE(OSUtil::detail::pciDisplayDevices(path("nowhere"), QString()).isEmpty());

    // Each name is followed by a comma, and names are separated by a space. No names give a null
    // string.
    EXPECT_EQ(OSUtil::detail::joinGpuNames({"A", "B"}), "A, B,");
    EXPECT_EQ(OSUtil::detail::joinGpuNames({}), QString());
}

// A hybrid machine: an integrated adapter at the lower address and a
// discrete one; the one with a connected connector is the display's.
TEST_F(OSUtilTest, HevcAnswerFollowsTheAdapterDrivingTheDisplay)
{
    // PCI devices sit under sys/bus/pci/devices, the same layout as sysfs.
    const QString pci = path("sys/bus/pci/devices");
    auto device = [&](const char* addr, const char* vendor, const char* dev) {
        writeFile(pci + "/" + addr + "/class", "0x030000\n");
        writeFile(pci + "/" + addr + "/vendor", QByteArray(vendor) + "\n");
        writeFile(pci + "/" + addr + "/device", QByteArray(dev) + "\n");
    };
    device("0000:00:02.0", "0x8086", "0x1916");
    device("0000:01:00.0", "0x10de", "0x1c03");
    writeFile(path("pci.ids"),
              "10de  NVIDIA Corporation\n"
              "\t1c03  GP106 [GeForce GTX 1060 6GB]\n"
              "8086  Intel Corporation\n"
              "\t1916  Skylake GT2 [HD Graphics 520]\n");
    // Cards as the kernel lays them out: a device link to the PCI device and
    // one folder per connector beside the card.
    auto card = [&](const QString& drm, const char* name, const char* addr) {
        // Each card gets a folder plus a symbolic link named device that leads to its PCI device
        // folder.
        ASSERT_TRUE(QDir().mkpath(drm + "/" + name));
        ASSERT_TRUE(QFile::link(pci + "/" + addr, drm + "/" + name + "/device"));
    };

    // Status text as written to each connector's status file. The discrete case ends in a newline
    // and the integrated one doesn't, so both forms must read as connected.
    struct Case
    {
        const char* name;
        const char* integratedStatus;  // card0-eDP-1, null: no connector
        const char* discreteStatus;    // card10-HDMI-A-1
        const char* address;
        bool hevc;
    } cases[] = {
        {"discrete", "disconnected", "connected\n", "0000:01:00.0", true},
        {"integrated", "connected", "disconnected", "0000:00:02.0", false},
        {"unknown", "unknown", "disconnected", "", false},
        {"none", nullptr, nullptr, "", false},
    };
    for (const Case& c : cases) {
        // Each case gets its own drm folder, so status files from one case can't leak into the
        // next.
        const QString drm = path(QString("drm-") + c.name);
        QDir().mkpath(drm);
        card(drm, "card0", "0000:00:02.0");
        card(drm, "card10", "0000:01:00.0");
        if (c.integratedStatus)
            writeFile(drm + "/card0-eDP-1/status", c.integratedStatus);
        if (c.discreteStatus)
            writeFile(drm + "/card10-HDMI-A-1/status", c.discreteStatus);
        // Expects the address of the card whose connector reports connected. With no connected
        // connector it expects an empty string.
        EXPECT_EQ(OSUtil::detail::displayAdapterAddress(drm), c.address) << c.name;
        // Only the discrete model is HEVC-capable in the tables, so true is expected only when
        // that adapter drives the display. An unknown state gives false rather than falling back
        // to the first adapter.
        EXPECT_EQ(GpuCaps::supportsHevcAt(pci, drm, path("pci.ids")), c.hevc) << c.name;
    }
    // No sysfs drm folder: the first display device.
    OSUtil::detail::PciDisplayDevice primary;
    // With no drm folder the first device in address order is taken, here the integrated one at
    // 0000:00:02.0.
    ASSERT_TRUE(OSUtil::detail::primaryDisplayDevice(
        OSUtil::detail::pciDisplayDevices(pci, path("pci.ids")), path("nowhere"), &primary));
    EXPECT_EQ(primary.name, "Intel Corporation Skylake GT2 [HD Graphics 520]");
    // An empty device list gives false.
    EXPECT_FALSE(OSUtil::detail::primaryDisplayDevice({}, path("nowhere"), &primary));
}

TEST(GpuCapsTest, HevcModelsByVendor)
{
    const GpuCaps& caps = GpuCaps::instance();
    // The tables are expected to hold 19 and 13 models.
    EXPECT_EQ(caps.nvidiaModels().size(), 19);
    EXPECT_EQ(caps.intelModels().size(), 13);
    struct Case
    {
        quint32 vendor;
        const char* description;
        bool hevc;
    } cases[] = {
        {GpuCaps::kVendorNvidia, "NVIDIA Corporation GP106 [GeForce GTX 1060 6GB]", true},
        {GpuCaps::kVendorNvidia, "NVIDIA GeForce RTX 2080 Ti", true},
        {GpuCaps::kVendorNvidia, "NVIDIA GeForce GTX 960", false},
        {GpuCaps::kVendorNvidia, "nvidia geforce gtx 1060", false},  // case-sensitive
        {GpuCaps::kVendorIntel, "Intel Corporation UHD Graphics 630", true},
        {GpuCaps::kVendorIntel, "Intel Corporation Iris Plus Graphics 655", true},
        {GpuCaps::kVendorIntel, "Intel Corporation HD Graphics 520", false},
        {GpuCaps::kVendorAmd, "Radeon sold as GeForce GTX 1060", false},
        {GpuCaps::kVendorIntel, "GeForce GTX 1060", false},  // each vendor its own table
        {GpuCaps::kVendorNvidia, "", false},
    };
    // A description matches when it contains a listed model name, case-sensitively, looking only
    // in the given vendor's table. An empty description gives false.
    for (const Case& c : cases)
        EXPECT_EQ(caps.isHevcCapable(c.vendor, c.description), c.hevc) << c.description;
}

// Window lookups against a real X server: Xvfb on a free display, and this
// test program re-run as the "other process" that owns the windows. Skipped
// where Xvfb is not installed.
namespace {

// This variable is set only in the child's environment, and the helper test runs only when it is
// present.
const char kChildEnv[] = "NIMBRA_X11_WINDOW_CHILD";

class X11WindowsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        launcherTestApp();
        const QString xvfb = QStandardPaths::findExecutable("Xvfb");
        if (xvfb.isEmpty())
            GTEST_SKIP() << "Xvfb not installed";
        m_xvfb.setProgram(xvfb);
        // -displayfd 1 makes Xvfb pick a free display and write its number, followed by a newline,
        // to standard output. TCP listening is turned off.
        m_xvfb.setArguments({"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"});
        m_xvfb.start();
        ASSERT_TRUE(m_xvfb.waitForStarted());
        QByteArray number;
        // Reads until that newline arrives or until 20 s pass without output.
        while (!number.contains('\n') && m_xvfb.waitForReadyRead(20000))
            number += m_xvfb.readAllStandardOutput();
        // Garbage also parses to 0, so 0 is accepted only as the literal text "0".
        ASSERT_TRUE(number.trimmed().toInt() > 0 || number.trimmed() == "0") << number.constData();
        m_display = ":" + number.trimmed();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QString::fromLatin1(m_display));
        env.insert("QT_QPA_PLATFORM", "xcb");
        // The child gets the new display, the X platform plugin, the marker that enables the
        // helper test, and leak detection switched off.
        env.insert(kChildEnv, "1");
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        // Re-runs this test program, filtered to the helper test.
        support::startThisTestProgram(m_child, "X11WindowChild.ShowsWindows", env);
        ASSERT_TRUE(m_child.waitForStarted());
        QByteArray out;
        while (!out.contains("windows-ready") && m_child.waitForReadyRead(20000))
            out += m_child.readAllStandardOutput();
        ASSERT_TRUE(out.contains("windows-ready")) << out.constData();
        // The marker may arrive before the rest of its line, so reading continues until the line
        // is complete.
        while (!out.mid(out.indexOf("windows-ready")).contains('\n') && m_child.waitForReadyRead(20000))
            out += m_child.readAllStandardOutput();
        // The ready line is "windows-ready <id> <id>". Token 0 is the marker and the rest are
        // window ids.
        const QList<QByteArray> ids = out.mid(out.indexOf("windows-ready")).split('\n').first().split(' ');
        for (int i = 1; i < ids.size(); ++i)
            m_shownWindows << ids.at(i).trimmed().toUInt();
    }
    void TearDown() override
    {
        // The child is stopped before the server it is connected to.
        for (QProcess* p : {&m_child, &m_xvfb}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished();
            }
        }
    }

    QProcess m_xvfb;
    QProcess m_child;
    QByteArray m_display;
    // The child's mapped windows (the main window and the owned one).
    QList<quint32> m_shownWindows;
};

}  // namespace

// The window owner: runs only as the child of X11WindowsTest.
TEST(X11WindowChild, ShowsWindows)
{
    if (!qEnvironmentVariableIsSet(kChildEnv))
        GTEST_SKIP() << "runs only as a helper process";
    launcherTestApp();
    QWidget main;
    // The account lookups in the tests below expect to find the name that follows "User: " in this
    // title.
    main.setWindowTitle("User: alice");
    main.setGeometry(100, 120, 300, 200);
    main.show();
    QWidget owned(&main, Qt::Dialog);  // transient for main: has an owner
    owned.setGeometry(50, 50, 150, 80);
    owned.show();
    QWidget hidden;  // created on the server but never mapped, like a window hidden to the tray
    hidden.setGeometry(0, 0, 500, 400);
    // winId creates the native window without showing it. The title is set afterwards and still
    // reaches the server.
    hidden.winId();
    hidden.setWindowTitle("User: bob");
    // Gives the platform plugin time to send the creation and map requests.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    // Sends the window ids to the parent on one line. The fflush is needed because standard output
    // is a pipe here and so is not line-buffered.
    std::printf("windows-ready %u %u\n", unsigned(main.winId()), unsigned(owned.winId()));
    std::fflush(stdout);
    // Lives until the test ends it; the bound only guards a lost parent.
    QTimer::singleShot(120000, qApp, &QCoreApplication::quit);
    // Runs until TearDown kills it or the timer quits.
    QCoreApplication::exec();
}

TEST_F(X11WindowsTest, FindsTheVisibleUnownedWindowOfTheProcess)
{
    ScopedEnv display("DISPLAY", m_display);
    QRect found;
    // The child's map requests may still be on their way to the server.
    for (int i = 0; i < 50 && found.isNull(); ++i) {
        found = OSUtil::findStreamingWindow(m_child.processId());
        if (found.isNull())
            QThread::msleep(100);
    }
    // 300×200 is the main window, not the 150×80 owned dialog or the unmapped 500×400 window.
    EXPECT_EQ(found.size(), QSize(300, 200));
    // This process owns no windows on the test display.
    EXPECT_TRUE(OSUtil::findStreamingWindow(::getpid()).isNull());

    const QStringList ids = OSUtil::retrieveLoginedIDs();
    // Without a window manager, the account of the mapped main window is found.
    EXPECT_TRUE(ids.contains("alice")) << ids.join(',').toStdString();
}

#if __has_include(<xcb/xcb.h>)
namespace {

// Stands in for a window manager: publishes a stacking list on the root
// window. Managers list only mapped windows there.
bool publishStackingList(const QByteArray& display, const QList<quint32>& windows)
{
    // The library is loaded at run time, so the test program needs only the xcb headers and no
    // link against it. Any missing symbol gives false.
    void* lib = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return false;
    auto connect = reinterpret_cast<decltype(&::xcb_connect)>(::dlsym(lib, "xcb_connect"));
    auto setup = reinterpret_cast<decltype(&::xcb_get_setup)>(::dlsym(lib, "xcb_get_setup"));
    auto roots = reinterpret_cast<decltype(&::xcb_setup_roots_iterator)>(::dlsym(lib, "xcb_setup_roots_iterator"));
    auto intern = reinterpret_cast<decltype(&::xcb_intern_atom)>(::dlsym(lib, "xcb_intern_atom"));
    auto internReply = reinterpret_cast<decltype(&::xcb_intern_atom_reply)>(::dlsym(lib, "xcb_intern_atom_reply"));
    auto change = reinterpret_cast<decltype(&::xcb_change_property_checked)>(::dlsym(lib, "xcb_change_property_checked"));
    auto check = reinterpret_cast<decltype(&::xcb_request_check)>(::dlsym(lib, "xcb_request_check"));
    auto disconnect = reinterpret_cast<decltype(&::xcb_disconnect)>(::dlsym(lib, "xcb_disconnect"));
    auto hasError = reinterpret_cast<decltype(&::xcb_connection_has_error)>(::dlsym(lib, "xcb_connection_has_error"));
    if (!connect || !setup || !roots || !intern || !internReply || !change || !check || !disconnect || !hasError)
        return false;
    xcb_connection_t* conn = connect(display.constData(), nullptr);
    // xcb_connect returns a connection object even on failure, so the error is checked and the
    // object is still disconnected.
    if (hasError(conn)) {
        disconnect(conn);
        return false;
    }
    // The root window of the first screen.
    const xcb_window_t root = roots(setup(conn)).data->root;
    const char name[] = "_NET_CLIENT_LIST_STACKING";
    // only_if_exists is 0, so the atom is created if the server doesn't know it yet. sizeof − 1
    // drops the terminating null.
    xcb_intern_atom_reply_t* atom = internReply(conn, intern(conn, 0, sizeof(name) - 1, name), nullptr);
    bool ok = atom != nullptr;
    if (ok) {
        QVector<uint32_t> ids(windows.begin(), windows.end());
        // Replaces the property with the window ids as 32-bit WINDOW values. The checked request
        // plus xcb_request_check waits for the server's verdict.
        xcb_generic_error_t* error = check(conn, change(conn, XCB_PROP_MODE_REPLACE, root, atom->atom,
                                                        XCB_ATOM_WINDOW, 32, uint32_t(ids.size()),
                                                        ids.constData()));
        ok = error == nullptr;
        // xcb allocates replies and errors for the caller to free, and free on null does nothing.
        std::free(error);
    }
    std::free(atom);
    disconnect(conn);
    return ok;
}

}  // namespace

TEST_F(X11WindowsTest, SignedInLauncherHiddenToTheTrayIsFoundUnderAWindowManager)
{
    ASSERT_EQ(m_shownWindows.size(), 2);
    // Only the two mapped windows are listed, as a window manager would list them.
    ASSERT_TRUE(publishStackingList(m_display, m_shownWindows));
    ScopedEnv display("DISPLAY", m_display);
    const QStringList ids = OSUtil::retrieveLoginedIDs();
    EXPECT_TRUE(ids.contains("alice")) << ids.join(',').toStdString();
    // The hidden window's account is expected too, although that window is absent from the
    // stacking list.
    EXPECT_TRUE(ids.contains("bob")) << ids.join(',').toStdString();
    // The streaming window lookup keeps to the listed, mapped windows.
    QRect found;
    for (int i = 0; i < 50 && found.isNull(); ++i) {
        found = OSUtil::findStreamingWindow(m_child.processId());
        if (found.isNull())
            QThread::msleep(100);
    }
    EXPECT_EQ(found.size(), QSize(300, 200));
}
#endif
