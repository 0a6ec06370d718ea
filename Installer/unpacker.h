#pragma once

#include "setupremover.h"

#include "linux/childprocess.h"

#include <QObject>
#include <QSet>

// Runs the archiver on "tavi.7z" of the setup folder and judges the result
// from its output. The package's content lands in the folder given, never
// beside the package: what else lies in the setup folder is the player's.
// Ends with exactly one of sigDone or sigErr per start. The archiver ends
// with the thread that started it, a kill of the installer included.
class Unpacker : public QObject
{
    Q_OBJECT
public:
    explicit Unpacker(const QString& folder, QObject* parent = nullptr);
    ~Unpacker() override;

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
    // The paths of the entries of "tavi.7z" in the setup folder; empty when
    // it cannot be listed.
    static QSet<QString> packageEntries();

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

    ChildProcess m_process;
    int m_package = -1;                 // the package being read, until it is noted as served
    SetupFileContent m_packageContent;  // what it held when the archiver started
};
