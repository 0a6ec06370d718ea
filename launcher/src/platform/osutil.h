#pragma once

#include "linux/qtosutil.h"

#include <QRect>
#include <QString>
#include <QStringList>

class QWidget;

// The launcher's helpers over the operating system (the instance lock, the
// folders and the identity come from the shared platform library). Every
// helper returns its neutral result on failure (false, empty text, null
// rectangle, 0) and never throws. GUI thread only.
namespace OSUtil {

void centerOnWidget(QWidget* widget, QWidget* reference);
void centerOnRect(QWidget* widget, const QRect& rect);

// X11: the first visible top-level window of the process that has no
// owner (restored when minimised); a null rectangle without a display.
QRect findStreamingWindow(qint64 pid);
void activateProcessWindow(qint64 pid);

// Auto start: an XDG autostart entry named after the application.
bool isAutoStart();
void setAutoStart(bool on);

QString getCPUName();
// Display-class PCI devices named through pci.ids, each followed by ", ",
// the whole trimmed ("A, B,").
QString queryGPUNames();
double getRAM();
int smallCaptionHeight();

// Account ids shown in the titles of other running launchers' windows.
QStringList retrieveLoginedIDs();

namespace detail {
// A display-class PCI device as found under /sys/bus/pci/devices.
struct PciDisplayDevice
{
    QString address;  // "0000:01:00.0"
    quint16 vendorId = 0;
    quint16 deviceId = 0;
    QString name;  // from pci.ids, "" when not listed
};
// Display devices (class 0x03xxxx) in address order.
QList<PciDisplayDevice> pciDisplayDevices(const QString& sysPciDevicesDir,
                                          const QString& pciIdsPath);
// PCI address of the adapter driving a display: the card of the first
// connected connector (<sysClassDrmDir>/cardN-*/status is "connected"),
// through the card's device link; "" when no connector is connected.
QString displayAdapterAddress(const QString& sysClassDrmDir);
// The adapter that drives the display, else the first in address order;
// false when there is no display device.
bool primaryDisplayDevice(const QList<PciDisplayDevice>& devices, const QString& sysClassDrmDir,
                          PciDisplayDevice* primary);
// The installed pci.ids, "" when there is none.
QString pciIdsPath();
// "Vendor Device" from pci.ids, or "" when the file does not list it.
QString pciIdsName(const QString& pciIdsPath, quint16 vendorId, quint16 deviceId);
// Joins names as the Caption parsing does: each + ", ", the whole trimmed.
QString joinGpuNames(const QStringList& names);
// First "model name" line of a /proc/cpuinfo text.
QString cpuNameFromCpuInfo(const QByteArray& cpuinfo);
// Escapes a path for the Exec key of a desktop entry, quoted.
QString desktopExecQuoted(const QString& path);
}  // namespace detail

}  // namespace OSUtil
