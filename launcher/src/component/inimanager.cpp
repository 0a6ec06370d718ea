/*
 * Layers a per-user settings file over a shared comm.ini in the program folder, and fills comm.ini
 * with built-in defaults. CommInstance returns the shared QSettings, rebuilding it when the
 * program folder changes and adding any default key it lacks. SetupUserInstance replaces the
 * single user instance with one in userdata/<id>. The user instance's value and setValue consult
 * comm first, so a user file holds only the values that differ from comm.
 */
#include "component/inimanager.h"

#include "component/payloadcipher.h"
#include "platform/osutil.h"

#include <QDebug>
#include <QDir>
#include <QFile>

#include <memory>

// The current user instance, owned here and replaced by each SetupUserInstance; it is null until
// the first call.
IniManager* IniManager::UserInstance = nullptr;

IniManager::IniManager(const QString& fileName, QSettings::Format format, QObject* parent)
    : QSettings(fileName, format, parent)
{
}

QSettings* IniManager::CommInstance()
{
    static std::unique_ptr<QSettings> comm;
    const QString path = OSUtil::appDir() + "comm.ini";
    // The program folder only moves under a test hook; follow it.
    if (!comm || comm->fileName() != path) {
        comm.reset(new QSettings(path, QSettings::IniFormat));
        // The cipher keys are loaded from each newly made comm settings object.
        loadPayloadCipherKeys(*comm);
    }

    // Until Qt writes comm back the file is missing and this repeats,
    // which is harmless.
    if (!QFile::exists(comm->fileName()))
        OSUtil::setAutoStart(true);

    const QMap<QString, QVariant>& defaults = defaultValues();
    for (auto it = defaults.constBegin(); it != defaults.constEnd(); ++it) {
        // Only absent keys are filled, so values edited in comm.ini win over the defaults. Every
        // key is checked on each call.
        if (!comm->contains(it.key()))
            comm->setValue(it.key(), it.value());
    }
    return comm.get();
}

void IniManager::SetupUserInstance(const QString& id, bool hidden)
{
    const QString folder = OSUtil::appDir() + "userdata/" + id;

    // The previous user's settings object is destroyed before the new one is made; QSettings
    // writes back any pending changes when it is destroyed.
    delete UserInstance;
    UserInstance = nullptr;

    QDir dir(folder);
    // A failed mkpath is only logged, and the instance is still created on that path.
    if (!dir.exists() && !dir.mkpath(".")) {
        qCritical("%s:%d %s: cannot create %s", __FILE__, __LINE__, Q_FUNC_INFO,
                  qPrintable(QDir::toNativeSeparators(folder)));
    }
    // A player's settings are this account's only, whoever else can read
    // the program folder.
    if (dir.exists()) {
        const QFile::Permissions privateFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
        // Both the userdata parent folder and the user's folder become owner-only (0700).
        QFile::setPermissions(OSUtil::appDir() + "userdata", privateFolder);
        QFile::setPermissions(folder, privateFolder);
    }
    // A hidden-file attribute does not exist here (hiding means a leading
    // dot, which would move the folder); the launcher passes false anyway.
    Q_UNUSED(hidden);

    UserInstance = new IniManager(folder + "/" + "settings.ini", QSettings::IniFormat);
    qDebug() << "ini:" << UserInstance->fileName();
}

QVariant IniManager::value(const QString& key, const QVariant& defaultValue) const
{
    QVariant fallback = defaultValue;
    QSettings* comm = CommInstance();
    // Lookup order is the user file, then comm.ini, then the caller's default. For example, if
    // comm holds sys/video_fps "60" and the user file lacks it, value returns "60" whatever
    // default is passed.
    if (comm->contains(key))
        fallback = comm->value(key);
    return QSettings::value(key, fallback);
}

void IniManager::setValue(const QString& key, const QVariant& value)
{
    QSettings* comm = CommInstance();
    // A value equal to comm's is removed from the user file rather than stored, so later edits to
    // comm.ini reach this user. For example, setting sys/decoder to "auto" while comm holds "auto"
    // deletes the user's key.
    if (comm->contains(key) && comm->value(key) == value)
        remove(key);
    else
        QSettings::setValue(key, value);
}

const QMap<QString, QVariant>& IniManager::defaultValues()
{
    // The table is built once, on first use, by the lambda and shared thereafter.
    static const QMap<QString, QVariant> table = [] {
        QMap<QString, QVariant> t;
        initDefaultValues(t);
        return t;
    }();
    return table;
}

void IniManager::initDefaultValues(QMap<QString, QVariant>& t)
{
    t.insert("app/version", QString("0.0.986"));
    t.insert("app/ignore", QString(""));
    t.insert("login/keep", false);
    t.insert("login/eula", true);
    t.insert("login/privacy", true);
    t.insert("host/dev_game_ip", QString(""));
    t.insert("host/dev_game_type", 7);
    t.insert("game/picture_quality", 6);
    t.insert("sys/streaming_window_type", 0);
    t.insert("sys/close_panel_behavior", -1);
    t.insert("sys/push_rate", QString("auto"));
    t.insert("sys/encodec", QString("nv-encoder = auto"));
    t.insert("sys/video_fps", QString("60"));
    t.insert("sys/decoder", QString("auto"));
    // Deployment hosts; installations edit them in "comm.ini".
    t.insert("sys/serverip", QString("api.nimbra.example"));
    t.insert("sys/serverip_ws", QString("ws.nimbra.example"));
    t.insert("sys/update_url",
             QString("http://update.nimbra.example/client/update/win/launcher_updates"));
    t.insert("sys/resolution", QString("auto"));
    t.insert("sys/max_resolution_width", 1920);
    t.insert("sys/max_resolution_height", 1200);
    // This makes ten threshold keys, sys/width_threshold_480 through _4k, plus the same names with
    // _m appended (for example sys/width_threshold_1080_m), all empty by default.
    for (const char* suffix : {"", "_m"}) {
        for (const char* name : {"480", "720", "1080", "1440", "4k"})
            t.insert(QString("sys/width_threshold_%1%2").arg(name, suffix), QString(""));
    }
    t.insert("debug/media_protocol", 1);
    t.insert("debug/gop", 500);
    t.insert("debug/rc_mode", 0);
    t.insert("debug/max_qp", 50);
    t.insert("debug/min_qp", 30);
    t.insert("debug/ctrl_proto", 2);
    t.insert("debug/dynamic_push_rate", true);
    t.insert("debug/visible", false);
    t.insert("debug/speedtest", true);
}

// These delegate to OSUtil; no settings key is read or written.
bool IniManager::isAutoStart()
{
    return OSUtil::isAutoStart();
}

void IniManager::setAutoStart(bool on)
{
    OSUtil::setAutoStart(on);
}
