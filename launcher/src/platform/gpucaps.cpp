/*
 * Decides whether this machine can encode HEVC: the sysfs tree names the adapter that drives the
 * display, and its pci.ids name is matched against fixed model tables. Those tables are filled
 * once, in the private constructor, and are only read afterwards through the single instance.
 */
#include "platform/gpucaps.h"

#include "platform/osutil.h"

GpuCaps::GpuCaps()
    : m_nvidia({"GeForce GTX 1050 Ti", "GeForce GTX 1060", "GeForce GTX 1070M",
                "GeForce GTX 1080M", "GeForce GTX 1070", "GeForce GTX 1070 Ti",
                "GeForce GTX 1080", "GeForce GTX 1080 Ti", "GeForce GTX Titan X",
                "GeForce GTX Titan Xp", "Titan V", "GeForce GTX 1650", "GeForce GTX 1660 Ti",
                "GeForce GTX 1660", "GeForce RTX 2060", "GeForce RTX 2070", "GeForce RTX 2080",
                "GeForce RTX 2080 Ti", "GeForce Titan RTX"})
    , m_intel({"HD Graphics 610", "HD Graphics 615", "HD Graphics 620", "UHD Graphics 620",
               "HD Graphics 630", "Iris Plus Graphics", "Iris Plus Graphics 640",
               "Iris Plus Graphics 650", "UHD Graphics 600", "UHD Graphics 605",
               "UHD Graphics 617", "UHD Graphics 630", "Iris Plus Graphics"})
{
}

GpuCaps& GpuCaps::instance()
{
    // A function-local static: it is built once, on the first call, and kept for the process.
    static GpuCaps caps;
    return caps;
}

bool GpuCaps::isHevcCapable(quint32 vendorId, const QString& description) const
{
    const QStringList* models = nullptr;
    // Only these two vendor ids pick a table; AMD and every other vendor leave models null and get
    // false.
    if (vendorId == kVendorNvidia)
        models = &m_nvidia;
    else if (vendorId == kVendorIntel)
        models = &m_intel;
    if (!models)
        return false;
    for (const QString& m : *models) {
        // A substring test, so one entry also covers longer names. "GeForce RTX 2080" matches a
        // description that contains "GeForce RTX 2080 Ti", but "geforce rtx 2080" matches nothing.
        if (description.contains(m, Qt::CaseSensitive))
            return true;
    }
    return false;
}

bool GpuCaps::supportsHevc()
{
    return supportsHevcAt("/sys/bus/pci/devices", "/sys/class/drm", OSUtil::detail::pciIdsPath());
}

bool GpuCaps::supportsHevcAt(const QString& sysPciDevicesDir, const QString& sysClassDrmDir,
                             const QString& pciIdsPath)
{
    // On a hybrid machine the adapter that drives the display decides, not
    // the one with the lowest address; names come from pci.ids.
    OSUtil::detail::PciDisplayDevice adapter;
    // False only when the tree lists no display device. An adapter missing from pci.ids has an
    // empty name and matches no model.
    if (!OSUtil::detail::primaryDisplayDevice(
            OSUtil::detail::pciDisplayDevices(sysPciDevicesDir, pciIdsPath), sysClassDrmDir, &adapter))
        return false;
    return instance().isHevcCapable(adapter.vendorId, adapter.name);
}
