#include "unpacker.h"

#include "installlog.h"
#include "osutil.h"
#include "setupremover.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtDebug>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The values of one key in a listing ("7za l -slt"), in order; only the
// entries after the "----------" separator count.
QList<QByteArray> listedValues(const QByteArray& listing, const QByteArray& key)
{
    QList<QByteArray> values;
    const int body = listing.indexOf("\n----------");
    if (body < 0)
        return values;
    const QByteArray prefix = key + " = ";
    for (const QByteArray& line : listing.mid(body).split('\n')) {
        if (line.startsWith(prefix))
            values << line.mid(prefix.size()).trimmed();
    }
    return values;
}

}  // namespace

Unpacker::Unpacker(const QString& folder, QObject* parent)
    : QObject(parent)
{
    m_process.setParentDeathSignal(SIGKILL);
    m_process.setProgram(archiverPath());
    m_process.setArguments({"x", "-y", OSUtil::appDir() + "tavi.7z"});
    m_process.setWorkingDirectory(folder);
    connect(&m_process, &QProcess::started, this, [] { qInfo() << "running 7za"; });
    connect(&m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &Unpacker::onFinished);
    // Without this a missing archiver would leave the caller waiting forever.
    connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            fail("failed to start " + m_process.program().toUtf8());
    });
}

QString Unpacker::archiverPath()
{
    const QString beside = OSUtil::appDir() + "7za";
    if (QFileInfo(beside).isExecutable() && QFileInfo(beside).isFile())
        return beside;
    const QString system = QStandardPaths::findExecutable("7za");
    return QFileInfo(system).isAbsolute() ? system : QString();
}

bool Unpacker::listingIsSafe(const QByteArray& listing)
{
    // Entries follow the "----------" separator; the archive's own record
    // before it carries the archive path, which is ours.
    const int body = listing.indexOf("\n----------");
    if (body < 0)
        return false;
    for (QByteArray line : listing.mid(body).split('\n')) {
        line = line.trimmed();
        const int eq = line.indexOf(" =");
        if (eq <= 0)
            continue;
        const QByteArray key = line.left(eq);
        const QByteArray value = line.mid(eq + 2).trimmed();
        if (key == "Path") {
            const QString p = QString::fromUtf8(value);
            if (p.isEmpty() || p.startsWith('/') || p.startsWith('\\'))
                return false;
            for (const QString& part : p.split(QRegExp("[/\\\\]")))
                if (part == "..")
                    return false;
        } else if (key == "Attributes" || key == "Mode") {
            // Unix mode text, alone ("lrwxrwxrwx", tar) or after the flag
            // letters ("A_ lrwxrwxrwx", 7z and zip).
            for (const QByteArray& f : value.split(' '))
                if (f.size() == 10 && f.startsWith('l'))
                    return false;
        } else if (key.endsWith("Link") && !value.isEmpty()) {
            // "Symbolic Link = ..." and "Hard Link = ..." of tar and the
            // like: a link is refused whatever it points at.
            return false;
        }
    }
    return true;
}

bool Unpacker::outputIsSuccess(const QByteArray& output)
{
    QByteArray text = output;
    text.replace('\r', '\n');
    return text.contains("\nEverything is Ok\n");
}

quint64 Unpacker::unpackedSize(const QByteArray& listing)
{
    quint64 total = 0;
    for (const QByteArray& value : listedValues(listing, "Size"))
        total += value.toULongLong();
    return total;
}

bool Unpacker::listPackage(const QString& program, QByteArray* listing)
{
    ChildProcess list;
    list.setParentDeathSignal(SIGKILL);
    list.setWorkingDirectory(OSUtil::appDir());
    list.start(program, {"l", "-slt", "tavi.7z"});
    const bool ok = list.waitForFinished(-1) && list.exitStatus() == QProcess::NormalExit && list.exitCode() == 0;
    *listing = list.readAllStandardOutput();
    if (!ok)
        *listing += list.readAllStandardError();
    return ok;
}

quint64 Unpacker::packageUnpackedSize()
{
    const QString program = archiverPath();
    QByteArray listing;
    if (program.isEmpty() || !QFileInfo::exists(OSUtil::appDir() + "tavi.7z") || !listPackage(program, &listing))
        return 0;
    return unpackedSize(listing);
}

QSet<QString> Unpacker::packageEntries()
{
    const QString program = archiverPath();
    QByteArray listing;
    QSet<QString> entries;
    if (program.isEmpty() || !QFileInfo::exists(OSUtil::appDir() + "tavi.7z") || !listPackage(program, &listing))
        return entries;
    for (const QByteArray& path : listedValues(listing, "Path"))
        entries.insert(QString::fromUtf8(path));
    return entries;
}

Unpacker::~Unpacker()
{
    if (m_package >= 0)
        ::close(m_package);
}

void Unpacker::start()
{
    const QString program = m_process.program();
    if (program.isEmpty()) {
        fail("no archiver found");
        return;
    }
    // The package the archiver reads is held from here, with what it holds:
    // once it has been read, it is known as the one that served, should the
    // name still lead to it with that content.
    m_package = ::open(QFile::encodeName(OSUtil::appDir() + "tavi.7z").constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (m_package >= 0 && !m_packageContent.read(m_package)) {
        ::close(m_package);
        m_package = -1;
    }
    // Entries that would land outside the unpack folder, and links, are
    // refused before anything is written.
    QByteArray listing;
    if (!listPackage(program, &listing)) {
        fail(listing);
        return;
    }
    if (!listingIsSafe(listing)) {
        fail("unsafe entries in package:\n" + listing);
        return;
    }
    m_process.start(QIODevice::ReadWrite);
}

void Unpacker::onFinished()
{
    qInfo() << "done 7za";
    const QByteArray output = m_process.readAllStandardOutput();
    if (m_process.exitStatus() == QProcess::NormalExit && outputIsSuccess(output)) {
        struct stat named;
        SetupFileContent now;
        if (m_package >= 0 && ::lstat(QFile::encodeName(OSUtil::appDir() + "tavi.7z").constData(), &named) == 0 &&
            quint64(named.st_dev) == m_packageContent.device && quint64(named.st_ino) == m_packageContent.inode &&
            now.read(m_package) && now == m_packageContent) {
            noteServedSetupFile("tavi.7z", m_package, m_packageContent);
            m_package = -1;
        } else {
            qInfo() << "the package was replaced or rewritten while it was unpacked: it is not removed";
        }
        emit sigDone();
        return;
    }
    fail(output + m_process.readAllStandardError());
}

void Unpacker::fail(const QByteArray& output)
{
    INSTALLER_CRITICAL("%s", output.constData());
    emit sigErr(tr("Failed to unpack package."));
}
