#pragma once

#include <QObject>
#include <QProcess>

// Runs the archiver on "tavi.7z" in the setup folder and judges the result
// from its output. Ends with exactly one of sigDone or sigErr per start.
class Unpacker : public QObject
{
    Q_OBJECT
public:
    explicit Unpacker(QObject* parent = nullptr);

    void start();

    // The archiver: one beside the installer, else the system's, by
    // absolute path. Empty when neither exists.
    static QString archiverPath();
    // True when the listing ("7za l -slt") names only relative entries
    // without ".." parts and no symbolic or hard links, whatever the
    // archive's real format.
    static bool listingIsSafe(const QByteArray& listing);
    // True when the output has the archiver's success line.
    static bool outputIsSuccess(const QByteArray& output);
    // The bytes the entries of a listing ("7za l -slt") take unpacked.
    static quint64 unpackedSize(const QByteArray& listing);
    // The same for "tavi.7z" in the setup folder; 0 when it cannot be listed.
    static quint64 packageUnpackedSize();
    // The entry paths of a listing ("7za l -slt"), as they are written.
    static QStringList listedPaths(const QByteArray& listing);

    // What this unpack makes in the setup folder: the package's files and
    // folders that were not there before it started (absolute, parents
    // before children). Known once it has started.
    QStringList made() const { return m_made; }

signals:
    void sigErr(QString e);
    void sigDone();

public slots:
    void onFinished();

private:
    // Runs "7za l -slt tavi.7z" in the setup folder; false (with what the
    // archiver said in *listing) when it did not succeed.
    static bool listPackage(const QString& program, QByteArray* listing);
    void fail(const QByteArray& output);

    QProcess m_process;
    QStringList m_made;
};
