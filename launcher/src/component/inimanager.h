#pragma once

#include <QMap>
#include <QSettings>
#include <QString>
#include <QVariant>

// Launcher settings: the installation-wide "comm.ini" in the program folder
// (filled from a table of defaults) and one "userdata/<id>/settings.ini" per
// account that keeps only what differs from "comm.ini". GUI thread only.
class IniManager : public QSettings
{
    Q_OBJECT
public:
    IniManager(const QString& fileName, QSettings::Format format, QObject* parent = nullptr);

    // "comm.ini"; on every call switches auto-start on while the file does
    // not exist yet, and writes every default key the file lacks.
    static QSettings* CommInstance();
    // Opens "userdata/<id>/settings.ini" and makes it UserInstance.
    static void SetupUserInstance(const QString& id, bool hidden);

    // Layered read: this file, else "comm.ini", else the caller's default.
    QVariant value(const QString& key, const QVariant& defaultValue = QVariant()) const;
    // Layered write: a value equal to "comm.ini"'s removes the key here.
    void setValue(const QString& key, const QVariant& value);

    static const QMap<QString, QVariant>& defaultValues();
    static void initDefaultValues(QMap<QString, QVariant>& table);

    static bool isAutoStart();
    static void setAutoStart(bool on);

    static IniManager* UserInstance;
};
