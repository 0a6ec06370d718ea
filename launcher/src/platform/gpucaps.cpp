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
    static GpuCaps caps;
    return caps;
}

bool GpuCaps::isHevcCapable(quint32 vendorId, const QString& description) const
{
    const QStringList* models = nullptr;
    if (vendorId == kVendorNvidia)
        models = &m_nvidia;
    else if (vendorId == kVendorIntel)
        models = &m_intel;
    if (!models)
        return false;
    for (const QString& m : *models) {
        if (description.contains(m, Qt::CaseSensitive))
            return true;
    }
    return false;
}

bool GpuCaps::supportsHevc()
{
    // Adapter 0 is the first display-class PCI device; its description
    // comes from pci.ids.
    const QList<OSUtil::detail::PciDisplayDevice> devices =
        OSUtil::detail::pciDisplayDevices("/sys/bus/pci/devices", OSUtil::detail::pciIdsPath());
    if (devices.isEmpty())
        return false;
    return instance().isHevcCapable(devices.first().vendorId, devices.first().name);
}
