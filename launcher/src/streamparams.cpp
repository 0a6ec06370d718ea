/*
 * Derives three values for a launch: the stream resolution, the video encoder and the
 * hardware-decoding flag. They come from the settings, the primary screen and the adapter's HEVC
 * support. Every setting is read through setting(), which prefers the signed-in user's values and
 * otherwise falls back to the installation's file, then to the built-in defaults. Each no-argument
 * function gathers live facts and calls the overload that takes them, so the overloads can be fed
 * fixed screens or capabilities.
 */
#include "streamparams.h"

#include "component/inimanager.h"
#include "platform/gpucaps.h"
#include "platform/osutil.h"

#include <QDebug>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace {

QVariant setting(const QString& key)
{
    if (IniManager::UserInstance)
        return IniManager::UserInstance->value(key);
    // No account yet: the installation's values (or the built-in table).
    QSettings* comm = IniManager::CommInstance();
    return comm->value(key, IniManager::defaultValues().value(key));
}

int intSetting(const QString& key)
{
    return setting(key).toString().trimmed().toInt();  // empty or not a number: 0
}

// Maps a resolution name to its height and to the key of its width limit. An unknown name yields
// height 0 and an empty key, so the caller skips the limit.
int heightOfName(const QString& name, QString* thresholdKey)
{
    static const struct
    {
        const char* name;
        int height;
        const char* key;
    } kNames[] = {
        {"480p", 480, "480"},
        {"720p", 720, "720"},
        {"1080p", 1080, "1080"},
        {"1440p", 1440, "1440"},
        {"4k", 4096, "4k"},
    };
    for (const auto& n : kNames) {
        if (name == QLatin1String(n.name)) {
            *thresholdKey = QString("sys/width_threshold_") + n.key;
            return n.height;
        }
    }
    thresholdKey->clear();
    return 0;
}

// Rounds halves upward: 1514.5 becomes 1515 and -0.5 becomes 0.
qint64 roundHalfUp(double v)
{
    return qint64(std::floor(v + 0.5));
}

}  // namespace

ScreenFacts primaryScreenFacts()
{
    ScreenFacts f;
    // With no primary screen the sizes stay empty and the ratio stays 1.0; the caption height is
    // still read.
    if (QScreen* s = QGuiApplication::primaryScreen()) {
        f.screen = s->size();
        f.available = s->availableSize();
        f.pixelRatio = s->devicePixelRatio();
    }
    f.captionHeight = OSUtil::smallCaptionHeight();
    return f;
}

QStringList computeStreamResolution()
{
    return computeStreamResolution(primaryScreenFacts());
}

QStringList computeStreamResolution(const ScreenFacts& f)
{
    QString name;
    // Full-screen mode (type 1) overrides any stored resolution name with auto.
    if (intSetting("sys/streaming_window_type") == 1) {
        name = "auto";
        qDebug() << "full_screen_mode is set, reset ini_sys_resolution to auto";
    } else {
        name = setting("sys/resolution").toString();
    }
    qDebug() << "screen" << f.screen << "available" << f.available << "ratio" << f.pixelRatio
             << "caption" << f.captionHeight;

    if (name == QLatin1String("auto")) {
        // Example: 1920 by 1040 available, ratio 1.5 and caption 30 give 2880 by 1515. With limits
        // of 1920 by 1080, fitting to the height gives width 2053, which is over 1920, so the
        // width is fitted instead: 1920 by 1010.
        qint64 w = roundHalfUp(f.available.width() * f.pixelRatio);
        qint64 h = roundHalfUp((f.available.height() - f.captionHeight) * f.pixelRatio);
        const qint64 maxW = intSetting("sys/max_resolution_width");
        const qint64 maxH = intSetting("sys/max_resolution_height");
        // A screen with no room left (w or h not positive) cannot be scaled
        // by its aspect ratio; it is passed on as it is.
        if ((w > maxW || h > maxH) && w > 0 && h > 0) {
            const qint64 fitW = maxH * w / h;
            if (fitW <= maxW) {
                w = fitW;
                h = maxH;
            } else {
                h = maxW * h / w;
                w = maxW;
            }
        }
        const QStringList res{QString::number(w), QString::number(h)};
        qDebug() << "automatic resolutioin" << res;
        return res;
    }

    QString thresholdKey;
    qint64 h = heightOfName(name, &thresholdKey);
    qint64 limit = 0;
    if (!thresholdKey.isEmpty()) {
        limit = intSetting(thresholdKey);
        // A zero or missing limit falls back to the same key with _m appended.
        if (limit == 0)
            limit = intSetting(thresholdKey + "_m");
    }
    const int trimmed = f.available.height() - f.captionHeight;
    // A named height taller than the usable height takes its ratio from the usable height;
    // otherwise from the full screen height. Example: screen 1366 by 768, 728 available, caption
    // 20 and 720p give a usable height of 708. Since 720 exceeds it, the ratio is 1366/708 and the
    // width 1389, made even as 1388, so the result is 1388 by 720.
    const int divisor = h > trimmed ? trimmed : f.screen.height();
    // No usable height to take a ratio from: width 0 rather than infinity.
    const double ratio = divisor > 0 ? double(f.screen.width()) / divisor : 0.0;
    qint64 w = qint64(h * ratio);
    if (limit != 0 && w > limit) {
        w = limit;
        h = qint64(limit / ratio);
    }
    if (w % 2 != 0)
        w -= 1;
    const QStringList res{QString::number(w), QString::number(h)};
    qDebug() << "ini_resolution_height" << h << "threahold_width" << limit << "res" << res;
    return res;
}

QString currentEncoder()
{
    return currentEncoder(GpuCaps::supportsHevc());
}

// auto resolves to hevc or h264 by adapter support. A stored hevc falls back to h264 on an adapter
// without HEVC support, and any other value passes through unchanged.
QString currentEncoder(bool hevcCapable)
{
    const QString e = setting("sys/encodec").toString();
    if (e == QLatin1String("nv-encoder = auto"))
        return hevcCapable ? "nv-encoder = hevc" : "nv-encoder = h264";
    if (e == QLatin1String("nv-encoder = hevc") && !hevcCapable)
        return "nv-encoder = h264";
    return e;
}

QString hardwareDecodingFlag()
{
    return hardwareDecodingFlag(GpuCaps::supportsHevc());
}

// An effective hevc always decodes in hardware. A stored h264 follows only an explicit on; every
// other stored value needs an HEVC-capable adapter and a decoder of on or auto. A stored auto or
// hevc on an incapable adapter therefore reaches the last test with hevcCapable false and gives 0.
QString hardwareDecodingFlag(bool hevcCapable)
{
    if (currentEncoder(hevcCapable) == QLatin1String("nv-encoder = hevc"))
        return "1";
    const QString decoder = setting("sys/decoder").toString();
    if (setting("sys/encodec").toString() == QLatin1String("nv-encoder = h264"))
        return decoder == QLatin1String("on") ? "1" : "0";
    return hevcCapable && (decoder == QLatin1String("on") || decoder == QLatin1String("auto")) ? "1"
                                                                                               : "0";
}
