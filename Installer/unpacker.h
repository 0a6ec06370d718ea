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

signals:
    void sigErr(QString e);
    void sigDone();

public slots:
    void onFinished();

private:
    void fail(const QByteArray& output);

    QProcess m_process;
};
