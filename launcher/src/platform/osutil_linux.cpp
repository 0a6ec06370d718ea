// Linux stand-in for the launcher's operating-system helpers: windows
// through the shared X11 layer, machine facts from /proc and /sys, auto
// start as an XDG autostart entry.
#include "platform/osutil.h"

#include "linux/proclist.h"
#include "linux/regstorepath.h"
#include "linux/x11windows.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStyle>
#include <QTextStream>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/sysinfo.h>
#include <unistd.h>

namespace OSUtil {

namespace {

// Results are cached for the process. An empty or zero value means "not yet found", so a failed
// lookup is tried again on the next call.
QString g_cpuName;
QString g_gpuNames;
double g_ramGiB = 0;

// Without a pci.ids name, the ids are shown instead as four hex digits each: vendor 0x1234 and
// device 0xa0b give "Display controller 1234:0a0b".
QString displayName(const detail::PciDisplayDevice& d)
{
    if (!d.name.isEmpty())
        return d.name;
    return QString("Display controller %1:%2")
        .arg(d.vendorId, 4, 16, QChar('0'))
        .arg(d.deviceId, 4, 16, QChar('0'));
}

}  // namespace

void centerOnWidget(QWidget* widget, QWidget* reference)
{
    if (!widget || !reference)
        return;
    // The reference's rectangle in global coordinates: its top-left mapped to the screen, with its
    // own size.
    centerOnRect(widget, QRect(reference->mapToGlobal(QPoint(0, 0)), reference->size()));
}

void centerOnRect(QWidget* widget, const QRect& rect)
{
    if (!widget)
        return;
    // A rectangle of the widget's size, centred on the target. A 200x100 widget on
    // QRect(0,0,800,600), whose centre is (399,299), gets the top-left (300,250).
    QRect target(QPoint(0, 0), widget->size());
    target.moveCenter(rect.center());
    QPoint topLeft = target.topLeft();
    // For a child widget, move() takes parent coordinates, so the global point is converted first;
    // a window is moved by the global point as it is.
    if (!widget->isWindow() && widget->parentWidget())
        topLeft = widget->parentWidget()->mapFromGlobal(topLeft);
    widget->move(topLeft);
}

QRect findStreamingWindow(qint64 pid)
{
    if (pid <= 0)
        return QRect();
    platform::X11Display d;
    for (platform::X11Window w : d.topLevels()) {
        // Skips windows of other processes and windows that have an owner.
        if (d.windowPid(w) != pid || d.hasOwner(w))
            continue;
        const bool iconic = d.isIconic(w);
        // A hidden window that is not minimised is passed over. A minimised one is restored first,
        // so the rectangle read is the one shown.
        if (!iconic && !d.isViewable(w))
            continue;
        if (iconic) {
            qDebug() << w << "minimized streaming window";
            d.restoreAndActivate(w);
        }
        platform::X11Rect r;
        // A window whose rectangle cannot be read, or has no area, does not end the search.
        if (d.rect(w, &r) && r.width > 0 && r.height > 0) {
            const QRect rect(r.x, r.y, r.width, r.height);
            qDebug() << w << rect;
            return rect;
        }
    }
    return QRect();
}

void activateProcessWindow(qint64 pid)
{
    if (pid <= 0)
        return;
    platform::X11Display d;
    // Every top-level window of the process is restored and activated, not only the first, and
    // each id is printed.
    for (platform::X11Window w : d.topLevels()) {
        if (d.windowPid(w) != pid)
            continue;
        d.restoreAndActivate(w);
        std::printf("Found hWnd %d\n", int(w));
        std::fflush(stdout);
    }
}

bool isAutoStart()
{
    return QFileInfo::exists(RegStore::autostartEntryPath());
}

void setAutoStart(bool on)
{
    const QString file = RegStore::autostartEntryPath();
    if (!on) {
        QFile::remove(file);
        return;
    }
    QDir().mkpath(QFileInfo(file).absolutePath());
    // QSaveFile writes to one side and replaces the entry only at commit, so a failed write leaves
    // the previous entry in place.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Text))
        return;
    QTextStream ts(&out);
    ts.setCodec("UTF-8");
    ts << "[Desktop Entry]\n"
       << "Type=Application\n"
       << "Name=" << QCoreApplication::applicationName() << "\n"
       << "Exec=" << detail::desktopExecQuoted(QCoreApplication::applicationFilePath()) << "\n"
       << "X-GNOME-Autostart-enabled=true\n";
    ts.flush();
    out.commit();
}

QString getCPUName()
{
    if (g_cpuName.isEmpty()) {
        QFile f("/proc/cpuinfo");
        if (f.open(QIODevice::ReadOnly))
            g_cpuName = detail::cpuNameFromCpuInfo(f.readAll());
        qDebug() << "cpu" << g_cpuName;
    }
    return g_cpuName;
}

QString queryGPUNames()
{
    if (g_gpuNames.isEmpty()) {
        QStringList names;
        for (const detail::PciDisplayDevice& d :
             detail::pciDisplayDevices("/sys/bus/pci/devices", detail::pciIdsPath()))
            names << displayName(d);
        g_gpuNames = detail::joinGpuNames(names);
        qDebug() << "gpu" << g_gpuNames;
    }
    return g_gpuNames;
}

double getRAM()
{
    if (g_ramGiB == 0) {
        struct sysinfo info;
        if (::sysinfo(&info) == 0) {
            // totalram counts units of mem_unit bytes. 4194304 units of 4096 bytes are 17179869184
            // bytes, which divided by 2^30 gives 16.0 GiB.
            g_ramGiB = double(info.totalram) * double(info.mem_unit) / double(1ull << 30);
        } else {
            qCritical("%s:%d %s: getRAM failed", __FILE__, __LINE__, Q_FUNC_INFO);
        }
    }
    return g_ramGiB;
}

int smallCaptionHeight()
{
    // No system-wide caption metric here: take the style's title bar.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        return QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight);
    // Without a widget application there is no style to ask, so a fixed height is used.
    return 24;
}

QStringList retrieveLoginedIDs()
{
    QStringList ids;
    std::vector<platform::ProcessInfo> processes;
    if (!platform::listProcesses(&processes)) {
        qCritical("%s:%d %s: process list unavailable", __FILE__, __LINE__, Q_FUNC_INFO);
        return ids;
    }
    // Peers are recognised by the file name of their executable alone, not by its folder.
    const std::string ownName =
        QFile::encodeName(QFileInfo(QCoreApplication::applicationFilePath()).fileName()).toStdString();
    const qint64 ownPid = QCoreApplication::applicationPid();

    QList<qint64> peers;
    for (const platform::ProcessInfo& p : processes) {
        // Other processes of this user that run a file of the same name; this process is left out.
        if (p.pid != ownPid && p.uid == ::getuid() && !p.exePath.empty() &&
            platform::fileNameOf(p.exePath) == ownName)
            peers << p.pid;
    }
    if (peers.isEmpty())
        return ids;

    platform::X11Display d;
    // Launcher windows carry the application's name as their class.
    const std::string windowClass = QCoreApplication::applicationName().toStdString();
    // A launcher hidden to the tray is signed in all the same.
    for (platform::X11Window w : d.topLevels(true)) {
        if (!peers.contains(d.windowPid(w)) || d.windowClass(w) != windowClass)
            continue;
        const QString title = QString::fromStdString(d.title(w));
        qDebug() << "++++++++++++++++++++++++++++"
                 << "found running exe with same id:" << title;
        // The id is the title's last space-separated word. "Launcher 12345" gives "12345", a title
        // without spaces gives itself, and a title ending in a space gives "".
        ids << title.split(' ', Qt::KeepEmptyParts).last();
    }
    return ids;
}

namespace detail {

QString pciIdsPath()
{
    for (const char* p : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids", "/usr/share/pci.ids"}) {
        if (QFileInfo::exists(p))
            return p;
    }
    return QString();
}

QString pciIdsName(const QString& pciIdsPath, quint16 vendorId, quint16 deviceId)
{
    if (pciIdsPath.isEmpty())
        return QString();
    QFile f(pciIdsPath);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    // Keys are four lowercase hex digits: 0x10de becomes "10de", and 0x8 is padded to "0008".
    const QByteArray vendorKey = QByteArray::number(vendorId, 16).rightJustified(4, '0');
    const QByteArray deviceKey = QByteArray::number(deviceId, 16).rightJustified(4, '0');
    QString vendorName;
    bool inVendor = false;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (line.startsWith("C "))  // device classes follow; no more vendors
            break;
        // A line that does not start with a tab opens a vendor, as "vvvv Name". It is ours when it
        // starts with the key followed by a space. A later vendor line after ours ends the block,
        // because the device was not listed.
        if (line.at(0) != '\t') {
            inVendor = line.startsWith(vendorKey) && line.size() > 6 && line.at(4) == ' ';
            if (inVendor)
                vendorName = QString::fromUtf8(line.mid(4)).trimmed();
            else if (!vendorName.isEmpty())
                break;  // the vendor's block has ended
            continue;
        }
        // Device lines are one tab, four hex digits and a space. Subsystem lines start with two
        // tabs and are skipped. The result is "Vendor Device", with the line end trimmed.
        if (inVendor && line.size() > 1 && line.at(1) != '\t' && line.mid(1).startsWith(deviceKey) && line.size() > 6 && line.at(5) == ' ')
            return vendorName + " " + QString::fromUtf8(line.mid(5)).trimmed();
    }
    return QString();
}

QList<PciDisplayDevice> pciDisplayDevices(const QString& sysPciDevicesDir, const QString& pciIdsPath)
{
    QList<PciDisplayDevice> out;
    QDir dir(sysPciDevicesDir);
    QStringList entries = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    // Addresses have fixed-width hex fields, so text order is address order.
    std::sort(entries.begin(), entries.end());
    auto readHex = [&](const QString& entry, const char* attr, bool* ok) -> quint32 {
        QFile f(dir.filePath(entry) + "/" + attr);
        if (!f.open(QIODevice::ReadOnly)) {
            *ok = false;
            return 0;
        }
        // Base 0 accepts the "0x" prefix of the sysfs values, as in "0x030000".
        return f.readAll().trimmed().toUInt(ok, 0);
    };
    for (const QString& entry : entries) {
        bool ok = false;
        const quint32 cls = readHex(entry, "class", &ok);
        // The top byte is the base class, 0x03 for display: 0x030000 >> 16 is 0x03.
        if (!ok || (cls >> 16) != 0x03)
            continue;
        bool vok = false, dok = false;
        PciDisplayDevice d;
        d.address = entry;
        d.vendorId = quint16(readHex(entry, "vendor", &vok));
        d.deviceId = quint16(readHex(entry, "device", &dok));
        if (!vok || !dok)
            continue;
        d.name = pciIdsName(pciIdsPath, d.vendorId, d.deviceId);
        out << d;
    }
    return out;
}

QString displayAdapterAddress(const QString& sysClassDrmDir)
{
    QDir dir(sysClassDrmDir);
    // Matches connector entries such as "card0-HDMI-A-1", not the card entries themselves.
    QStringList connectors =
        dir.entryList({"card*-*"}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    std::sort(connectors.begin(), connectors.end());
    for (const QString& connector : connectors) {
        QFile status(dir.filePath(connector) + "/status");
        if (!status.open(QIODevice::ReadOnly) || status.readAll().trimmed() != "connected")
            continue;
        // The card is the text before the first dash: "card0-HDMI-A-1" gives "card0".
        const QString card = connector.left(connector.indexOf('-'));
        // The device link ends in the PCI address ("../../../0000:01:00.0").
        const QString target = QFileInfo(dir.filePath(card) + "/device").canonicalFilePath();
        if (!target.isEmpty())
            return QFileInfo(target).fileName();
    }
    return QString();
}

bool primaryDisplayDevice(const QList<PciDisplayDevice>& devices, const QString& sysClassDrmDir,
                          PciDisplayDevice* primary)
{
    if (devices.isEmpty())
        return false;
    const QString address = displayAdapterAddress(sysClassDrmDir);
    // With no connected connector, or an address not among the devices, the first device in
    // address order is taken.
    for (const PciDisplayDevice& d : devices) {
        if (!address.isEmpty() && d.address == address) {
            *primary = d;
            return true;
        }
    }
    *primary = devices.first();
    return true;
}

QString joinGpuNames(const QStringList& names)
{
    QString out;
    for (const QString& n : names)
        out += n.trimmed() + ", ";
    // Each name gets ", " after it, and the final trim drops only the last space: {"A", "B"} gives
    // "A, B,", and an empty list gives "".
    return out.trimmed();
}

QString cpuNameFromCpuInfo(const QByteArray& cpuinfo)
{
    for (const QByteArray& line : cpuinfo.split('\n')) {
        const int colon = line.indexOf(':');
        // colon > 0 rules out lines with an empty key. Only the first "model name" line is used,
        // so a list with many cores yields one name.
        if (colon > 0 && line.left(colon).trimmed() == "model name")
            return QString::fromUtf8(line.mid(colon + 1)).trimmed();
    }
    return QString();
}

QString desktopExecQuoted(const QString& path)
{
    // Inside double quotes ", `, $ and \ take a backslash;
    // the Exec value is itself an escaped string, and % starts field codes.
    QString quoted;
    // Two passes, in this order. First the escapes for a double-quoted string are added; then,
    // over the whole quoted text, every backslash and every % is doubled, so the entry's own
    // unescaping gives back the quoted form. "/a$b" becomes "/a\$b" in quotes, then "/a\\$b".
    for (const QChar c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted = '"' + quoted + '"';
    quoted.replace('\\', "\\\\");
    quoted.replace('%', "%%");
    return quoted;
}

}  // namespace detail

}  // namespace OSUtil
