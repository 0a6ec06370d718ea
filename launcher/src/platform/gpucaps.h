#pragma once

#include <QString>
#include <QStringList>

// Whether the graphics adapter is a model known to encode HEVC.
class GpuCaps
{
public:
    static GpuCaps& instance();
    static bool supportsHevc();
    // The same for a sysfs tree: the adapter driving the display, else the
    // first display device, named through the given pci.ids.
    static bool supportsHevcAt(const QString& sysPciDevicesDir, const QString& sysClassDrmDir,
                               const QString& pciIdsPath);

    // The rule itself: NVIDIA and Intel descriptions are matched
    // case-sensitively against their model tables; other vendors never.
    bool isHevcCapable(quint32 vendorId, const QString& description) const;

    static constexpr quint32 kVendorNvidia = 0x10DE;
    static constexpr quint32 kVendorIntel = 0x8086;
    static constexpr quint32 kVendorAmd = 0x1002;

    const QStringList& nvidiaModels() const { return m_nvidia; }
    const QStringList& intelModels() const { return m_intel; }

private:
    GpuCaps();
    QStringList m_nvidia;
    QStringList m_intel;
};
