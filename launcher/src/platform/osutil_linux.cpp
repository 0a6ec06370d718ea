// Linux stand-in for the launcher's operating-system helpers: windows
// through X11 (libxcb, loaded at run time so that a machine without it
// simply has "no display"), machine facts from /proc and /sys, auto start as
// an XDG autostart entry.
#include "platform/osutil.h"

#include "linux/proclist.h"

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
#include <type_traits>

#include <dlfcn.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#if __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
#define NIMBRA_HAVE_XCB 1
#else
#define NIMBRA_HAVE_XCB 0
#endif

namespace OSUtil {

namespace {

QString g_cpuName;
QString g_gpuNames;
double g_ramGiB = 0;

QString configHome()
{
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (QDir::isAbsolutePath(xdg))
        return xdg;
    return QDir::homePath() + "/.config";
}

QString autostartFile()
{
    return configHome() + "/autostart/" + QCoreApplication::applicationName() + ".desktop";
}

QString displayName(const detail::PciDisplayDevice& d)
{
    if (!d.name.isEmpty())
        return d.name;
    return QString("Display controller %1:%2")
        .arg(d.vendorId, 4, 16, QChar('0'))
        .arg(d.deviceId, 4, 16, QChar('0'));
}

#if NIMBRA_HAVE_XCB

// libxcb entry points, loaded on first use.
struct Xcb
{
    decltype(&::xcb_connect) connect = nullptr;
    decltype(&::xcb_connection_has_error) has_error = nullptr;
    decltype(&::xcb_disconnect) disconnect = nullptr;
    decltype(&::xcb_get_setup) get_setup = nullptr;
    decltype(&::xcb_setup_roots_iterator) roots_iterator = nullptr;
    decltype(&::xcb_intern_atom) intern_atom = nullptr;
    decltype(&::xcb_intern_atom_reply) intern_atom_reply = nullptr;
    decltype(&::xcb_query_tree) query_tree = nullptr;
    decltype(&::xcb_query_tree_reply) query_tree_reply = nullptr;
    decltype(&::xcb_query_tree_children) query_tree_children = nullptr;
    decltype(&::xcb_query_tree_children_length) query_tree_children_length = nullptr;
    decltype(&::xcb_get_property) get_property = nullptr;
    decltype(&::xcb_get_property_reply) get_property_reply = nullptr;
    decltype(&::xcb_get_property_value) get_property_value = nullptr;
    decltype(&::xcb_get_property_value_length) get_property_value_length = nullptr;
    decltype(&::xcb_get_window_attributes) get_window_attributes = nullptr;
    decltype(&::xcb_get_window_attributes_reply) get_window_attributes_reply = nullptr;
    decltype(&::xcb_get_geometry) get_geometry = nullptr;
    decltype(&::xcb_get_geometry_reply) get_geometry_reply = nullptr;
    decltype(&::xcb_translate_coordinates) translate_coordinates = nullptr;
    decltype(&::xcb_translate_coordinates_reply) translate_coordinates_reply = nullptr;
    decltype(&::xcb_map_window) map_window = nullptr;
    decltype(&::xcb_send_event) send_event = nullptr;
    decltype(&::xcb_flush) flush = nullptr;
    bool ok = false;

    Xcb()
    {
        void* lib = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            return;
        bool all = true;
        auto load = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
            all = all && fn;
        };
        load(connect, "xcb_connect");
        load(has_error, "xcb_connection_has_error");
        load(disconnect, "xcb_disconnect");
        load(get_setup, "xcb_get_setup");
        load(roots_iterator, "xcb_setup_roots_iterator");
        load(intern_atom, "xcb_intern_atom");
        load(intern_atom_reply, "xcb_intern_atom_reply");
        load(query_tree, "xcb_query_tree");
        load(query_tree_reply, "xcb_query_tree_reply");
        load(query_tree_children, "xcb_query_tree_children");
        load(query_tree_children_length, "xcb_query_tree_children_length");
        load(get_property, "xcb_get_property");
        load(get_property_reply, "xcb_get_property_reply");
        load(get_property_value, "xcb_get_property_value");
        load(get_property_value_length, "xcb_get_property_value_length");
        load(get_window_attributes, "xcb_get_window_attributes");
        load(get_window_attributes_reply, "xcb_get_window_attributes_reply");
        load(get_geometry, "xcb_get_geometry");
        load(get_geometry_reply, "xcb_get_geometry_reply");
        load(translate_coordinates, "xcb_translate_coordinates");
        load(translate_coordinates_reply, "xcb_translate_coordinates_reply");
        load(map_window, "xcb_map_window");
        load(send_event, "xcb_send_event");
        load(flush, "xcb_flush");
        ok = all;
    }
};

const Xcb& xcb()
{
    static const Xcb api;
    return api;
}

// One short-lived connection to the display for a single helper call.
class Display
{
public:
    Display()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || !xcb().ok)
            return;
        int screen = 0;
        m_conn = xcb().connect(nullptr, &screen);
        if (!m_conn || xcb().has_error(m_conn)) {
            if (m_conn)
                xcb().disconnect(m_conn);
            m_conn = nullptr;
            return;
        }
        xcb_screen_iterator_t it = xcb().roots_iterator(xcb().get_setup(m_conn));
        for (int i = 0; i < screen && it.rem; ++i) {
            --it.rem;
            ++it.data;
            it.index += int(sizeof(xcb_screen_t));
        }
        if (!it.rem || !it.data) {
            xcb().disconnect(m_conn);
            m_conn = nullptr;
            return;
        }
        m_root = it.data->root;
    }
    ~Display()
    {
        if (m_conn)
            xcb().disconnect(m_conn);
    }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    bool isOpen() const { return m_conn != nullptr; }

    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* r = xcb().intern_atom_reply(
            m_conn, xcb().intern_atom(m_conn, 0, quint16(qstrlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return a;
    }

    QByteArray property(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type)
    {
        if (prop == XCB_ATOM_NONE)
            return QByteArray();
        xcb_get_property_reply_t* r = xcb().get_property_reply(
            m_conn, xcb().get_property(m_conn, 0, w, prop, type, 0, 4096), nullptr);
        QByteArray out;
        if (r && r->type != XCB_ATOM_NONE) {
            const int len = xcb().get_property_value_length(r);
            if (len > 0)
                out = QByteArray(static_cast<const char*>(xcb().get_property_value(r)), len);
        }
        std::free(r);
        return out;
    }

    QList<quint32> cardinals(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type)
    {
        const QByteArray raw = property(w, prop, type);
        QList<quint32> out;
        for (int off = 0; off + 4 <= raw.size(); off += 4) {
            quint32 v;
            std::memcpy(&v, raw.constData() + off, 4);
            out << v;
        }
        return out;
    }

    // Top-level windows, topmost first: the window manager's stacking list
    // when there is one, else the root's children. The stacking list leaves
    // out withdrawn windows (a window hidden to the tray); withWithdrawn
    // adds the root's unmapped children after it.
    QList<xcb_window_t> topLevels(bool withWithdrawn = false)
    {
        QList<xcb_window_t> out;
        const QList<quint32> managed =
            cardinals(m_root, atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
        for (quint32 w : managed)
            out.prepend(w);
        if (!managed.isEmpty() && !withWithdrawn)
            return out;
        xcb_query_tree_reply_t* r =
            xcb().query_tree_reply(m_conn, xcb().query_tree(m_conn, m_root), nullptr);
        if (!r)
            return out;
        const xcb_window_t* kids = xcb().query_tree_children(r);
        const int n = xcb().query_tree_children_length(r);
        QList<xcb_window_t> children;
        for (int i = 0; i < n; ++i)
            children.prepend(kids[i]);
        std::free(r);
        if (managed.isEmpty())
            return children;
        for (xcb_window_t w : children) {
            if (!out.contains(w) && !isViewable(w))
                out << w;
        }
        return out;
    }

    qint64 windowPid(xcb_window_t w)
    {
        const QList<quint32> v = cardinals(w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
        return v.isEmpty() ? -1 : qint64(v.first());
    }

    bool hasOwner(xcb_window_t w)
    {
        const QList<quint32> v = cardinals(w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW);
        return !v.isEmpty() && v.first() != 0;
    }

    bool isIconic(xcb_window_t w)
    {
        const xcb_atom_t wmState = atom("WM_STATE");
        const QList<quint32> st = cardinals(w, wmState, wmState);
        if (!st.isEmpty() && st.first() == 3)  // IconicState
            return true;
        const xcb_atom_t hidden = atom("_NET_WM_STATE_HIDDEN");
        return cardinals(w, atom("_NET_WM_STATE"), XCB_ATOM_ATOM).contains(hidden);
    }

    bool isViewable(xcb_window_t w)
    {
        xcb_get_window_attributes_reply_t* r = xcb().get_window_attributes_reply(
            m_conn, xcb().get_window_attributes(m_conn, w), nullptr);
        const bool viewable = r && r->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(r);
        return viewable;
    }

    QRect rect(xcb_window_t w)
    {
        xcb_get_geometry_reply_t* g =
            xcb().get_geometry_reply(m_conn, xcb().get_geometry(m_conn, w), nullptr);
        if (!g)
            return QRect();
        QRect out;
        xcb_translate_coordinates_reply_t* t = xcb().translate_coordinates_reply(
            m_conn, xcb().translate_coordinates(m_conn, w, m_root, 0, 0), nullptr);
        if (t)
            out = QRect(t->dst_x, t->dst_y, g->width, g->height);
        std::free(t);
        std::free(g);
        return out;
    }

    QString title(xcb_window_t w)
    {
        const QByteArray utf8 = property(w, atom("_NET_WM_NAME"), atom("UTF8_STRING"));
        if (!utf8.isEmpty())
            return QString::fromUtf8(utf8);
        return QString::fromLatin1(property(w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING));
    }

    // The class part of WM_CLASS ("instance\0class\0").
    QString windowClass(xcb_window_t w)
    {
        const QList<QByteArray> parts = property(w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING).split('\0');
        return parts.size() >= 2 ? QString::fromLatin1(parts.at(1)) : QString();
    }

    // Maps the window (which de-iconifies it) and asks the window manager
    // to raise and focus it.
    void restoreAndActivate(xcb_window_t w)
    {
        xcb().map_window(m_conn, w);
        xcb_client_message_event_t ev = {};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = w;
        ev.type = atom("_NET_ACTIVE_WINDOW");
        ev.data.data32[0] = 2;  // source: pager, so focus stealing rules allow it
        ev.data.data32[1] = XCB_CURRENT_TIME;
        xcb().send_event(m_conn, 0, m_root,
                         XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                         reinterpret_cast<const char*>(&ev));
        xcb().flush(m_conn);
    }

private:
    xcb_connection_t* m_conn = nullptr;
    xcb_window_t m_root = 0;
};

#endif  // NIMBRA_HAVE_XCB

}  // namespace

void centerOnWidget(QWidget* widget, QWidget* reference)
{
    if (!widget || !reference)
        return;
    centerOnRect(widget, QRect(reference->mapToGlobal(QPoint(0, 0)), reference->size()));
}

void centerOnRect(QWidget* widget, const QRect& rect)
{
    if (!widget)
        return;
    QRect target(QPoint(0, 0), widget->size());
    target.moveCenter(rect.center());
    QPoint topLeft = target.topLeft();
    if (!widget->isWindow() && widget->parentWidget())
        topLeft = widget->parentWidget()->mapFromGlobal(topLeft);
    widget->move(topLeft);
}

QRect findStreamingWindow(qint64 pid)
{
    if (pid <= 0)
        return QRect();
#if NIMBRA_HAVE_XCB
    Display d;
    if (!d.isOpen())
        return QRect();
    for (xcb_window_t w : d.topLevels()) {
        if (d.windowPid(w) != pid || d.hasOwner(w))
            continue;
        const bool iconic = d.isIconic(w);
        if (!iconic && !d.isViewable(w))
            continue;
        if (iconic) {
            qDebug() << w << "minimized streaming window";
            d.restoreAndActivate(w);
        }
        const QRect r = d.rect(w);
        if (r.isValid()) {
            qDebug() << w << r;
            return r;
        }
    }
#endif
    return QRect();
}

void activateProcessWindow(qint64 pid)
{
    if (pid <= 0)
        return;
#if NIMBRA_HAVE_XCB
    Display d;
    if (!d.isOpen())
        return;
    for (xcb_window_t w : d.topLevels()) {
        if (d.windowPid(w) != pid)
            continue;
        d.restoreAndActivate(w);
        std::printf("Found hWnd %d\n", int(w));
        std::fflush(stdout);
    }
#endif
}

bool isAutoStart()
{
    return QFileInfo::exists(autostartFile());
}

void setAutoStart(bool on)
{
    const QString file = autostartFile();
    if (!on) {
        QFile::remove(file);
        return;
    }
    QDir().mkpath(QFileInfo(file).absolutePath());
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
    const std::string ownName =
        QFile::encodeName(QFileInfo(QCoreApplication::applicationFilePath()).fileName()).toStdString();
    const qint64 ownPid = QCoreApplication::applicationPid();

    QList<qint64> peers;
    for (const platform::ProcessInfo& p : processes) {
        if (p.pid != ownPid && p.uid == ::getuid() && !p.exePath.empty() &&
            platform::fileNameOf(p.exePath) == ownName)
            peers << p.pid;
    }
    if (peers.isEmpty())
        return ids;

#if NIMBRA_HAVE_XCB
    Display d;
    if (!d.isOpen())
        return ids;
    // Launcher windows carry the application's name as their class.
    const QString windowClass = QCoreApplication::applicationName();
    // A launcher hidden to the tray is signed in all the same.
    for (xcb_window_t w : d.topLevels(true)) {
        if (!peers.contains(d.windowPid(w)) || d.windowClass(w) != windowClass)
            continue;
        const QString title = d.title(w);
        qDebug() << "++++++++++++++++++++++++++++"
                 << "found running exe with same id:" << title;
        ids << title.split(' ', Qt::KeepEmptyParts).last();
    }
#endif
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
        if (line.at(0) != '\t') {
            inVendor = line.startsWith(vendorKey) && line.size() > 6 && line.at(4) == ' ';
            if (inVendor)
                vendorName = QString::fromUtf8(line.mid(4)).trimmed();
            else if (!vendorName.isEmpty())
                break;  // the vendor's block has ended
            continue;
        }
        if (inVendor && line.size() > 1 && line.at(1) != '\t' && line.mid(1).startsWith(deviceKey)
            && line.size() > 6 && line.at(5) == ' ')
            return vendorName + " " + QString::fromUtf8(line.mid(5)).trimmed();
    }
    return QString();
}

QList<PciDisplayDevice> pciDisplayDevices(const QString& sysPciDevicesDir, const QString& pciIdsPath)
{
    QList<PciDisplayDevice> out;
    QDir dir(sysPciDevicesDir);
    QStringList entries = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    std::sort(entries.begin(), entries.end());
    auto readHex = [&](const QString& entry, const char* attr, bool* ok) -> quint32 {
        QFile f(dir.filePath(entry) + "/" + attr);
        if (!f.open(QIODevice::ReadOnly)) {
            *ok = false;
            return 0;
        }
        return f.readAll().trimmed().toUInt(ok, 0);
    };
    for (const QString& entry : entries) {
        bool ok = false;
        const quint32 cls = readHex(entry, "class", &ok);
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
    QStringList connectors =
        dir.entryList({"card*-*"}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    std::sort(connectors.begin(), connectors.end());
    for (const QString& connector : connectors) {
        QFile status(dir.filePath(connector) + "/status");
        if (!status.open(QIODevice::ReadOnly) || status.readAll().trimmed() != "connected")
            continue;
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
    return out.trimmed();
}

QString cpuNameFromCpuInfo(const QByteArray& cpuinfo)
{
    for (const QByteArray& line : cpuinfo.split('\n')) {
        const int colon = line.indexOf(':');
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
