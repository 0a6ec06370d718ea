/*
 * Makes, recognises and removes the per-run work folders, and takes the install folder's lock. A
 * run folder is made with mkdtemp and locked with flock on an open descriptor. It is then given a
 * mark file holding a random hex token. Removal empties the folder deepest first, deletes the mark
 * last and rmdirs the folder. The sweep in removeAbandoned locks pattern-named folders that nobody
 * holds, classifies each by its mark and hands marked ones to the caller's takeBack before
 * removing them. Removals use lstat, unlink and rmdir, so a link is removed rather than followed.
 */
#include "runfolder.h"

#include "installlog.h"
#include "installsteps.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtDebug>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The mark: one line written in one go into a file made for it.
const char kMarkName[] = "run";
// Every mark is this start, then the token, then a newline; kindOf matches the whole text against
// that shape.
const QByteArray kMarkStart = "Nimbra install run ";
constexpr int kTokenLength = 32;

QString inFolder(const QString& parent, const QString& name)
{
    return QDir::cleanPath(parent) + '/' + name;
}

QByteArray markText(const QString& token)
{
    return kMarkStart + token.toLatin1() + '\n';
}

QString newToken()
{
    QString token;
    // Each 32-bit random number is padded to 8 lowercase hex digits (0x1a becomes "0000001a").
    // Four rounds therefore always give the 32 digits the mark pattern requires.
    for (int i = 0; i < kTokenLength / 8; ++i)
        token += QString("%1").arg(QRandomGenerator::system()->generate(), 8, 16, QChar('0'));
    return token;
}

bool writeMark(const QString& folder, const QString& token)
{
    const QByteArray path = QFile::encodeName(folder + kMarkName);
    // O_EXCL with O_NOFOLLOW fails when anything, a link included, already has the name. The mark
    // is therefore only ever written into a file this call created, readable by this account
    // alone.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray text = markText(token);
    // A short write or a failed fsync counts as a failure.
    const bool ok = ::write(fd, text.constData(), size_t(text.size())) == text.size() && ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// The mark's text when it is a plain file; empty otherwise.
QByteArray readMark(const QString& folder)
{
    const QString path = folder + kMarkName;
    struct stat st;
    // lstat rejects a link or a folder named like the mark. At most 256 bytes are read, far more
    // than the 52 of a whole mark, and a longer text fails the pattern.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return QByteArray();
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(256) : QByteArray();
}

bool isLinkOrFile(const QString& path)
{
    struct stat st;
    // A link to a folder counts as a link, because lstat does not follow it.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// True when anything below folder is not a folder.
bool holdsFiles(const QString& folder)
{
    // Hidden and system entries are included so that no dot-file escapes the check. Without
    // FollowSymlinks the iterator does not descend through links.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (isLinkOrFile(it.next()))
            return true;
    }
    return false;
}

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// rmdir: only ever a folder with nothing in it.
bool removeEmptyFolder(const QString& folder)
{
    // rmdir fails on a folder with anything left in it, so this never removes content; the step is
    // reported only on success.
    if (::rmdir(QFile::encodeName(QDir::cleanPath(folder)).constData()) != 0)
        return false;
    InstallSteps::reached("run folder removed");
    return true;
}

}  // namespace

bool removeTree(const QString& path)
{
    const QByteArray top = QFile::encodeName(QDir::cleanPath(path));
    struct stat st;
    // A path that is already gone counts as removed; any other lstat failure is a failure.
    if (::lstat(top.constData(), &st) != 0)
        return errno == ENOENT;
    QStringList below;
    if (S_ISDIR(st.st_mode)) {
        // A link below is listed, never followed.
        QDirIterator it(QFile::decodeName(top), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            below << it.next();
        // Deepest first: what a folder holds goes before the folder.
        std::sort(below.begin(), below.end(), [](const QString& a, const QString& b) { return a.count('/') > b.count('/'); });
    }
    below << QFile::decodeName(top);
    bool all = true;
    for (const QString& p : below) {
        const QByteArray name = QFile::encodeName(p);
        // Every entry is tried even after a failure, so as much as possible goes, but a single
        // entry that stays makes the result false.
        const bool gone = (isLinkOrFile(p) ? ::unlink(name.constData()) : ::rmdir(name.constData())) == 0;
        all = all && gone;
        if (gone)
            InstallSteps::reached("removed");
    }
    return all;
}

RunFolder::~RunFolder()
{
    release();
}

bool RunFolder::make(const QString& parent)
{
    // Any folder this object already has is removed and let go first, so one object holds at most
    // one run folder.
    remove();
    // mkdtemp replaces the six X's with random characters, which isRunFolderName later recognises,
    // and makes the folder with mode 0700.
    QByteArray path = QFile::encodeName(inFolder(parent, QString(kPrefix) + "XXXXXX"));
    if (!::mkdtemp(path.data()))
        return false;
    InstallSteps::reached("run folder made");
    // A sweep that took the new folder for an abandoned one before the lock
    // holds it and removes it: this run then has none.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    m_lock = fd;
    // The trailing "/" lets names such as the mark be appended directly.
    m_path = QFile::decodeName(path) + '/';
    m_token = newToken();
    if (!writeMark(m_path, m_token)) {
        INSTALLER_CRITICAL("cannot mark %s", qPrintable(m_path));
        // The half-made mark and the folder are removed while the lock is still held, and only
        // then is the lock let go.
        QFile::remove(m_path + kMarkName);
        QDir().rmdir(m_path);
        release();
        return false;
    }
    InstallSteps::reached("run folder marked");
    return true;
}

bool RunFolder::remove()
{
    if (m_path.isEmpty())
        return true;
    const bool removed = removeFinished(m_path);
    qInfo() << "run folder removed" << removed << m_path;
    release();
    return removed;
}

bool RunFolder::removeFinished(const QString& folder)
{
    const QString dir = QDir::cleanPath(folder) + '/';
    // Nothing is removed while a placing record exists or "old/" holds a non-folder, because those
    // files may still have to be put back.
    if (QFileInfo::exists(dir + kPlacingRecord) || holdsFiles(dir + "old")) {
        INSTALLER_CRITICAL("files to put back in %s", qPrintable(dir));
        return false;
    }
    for (const QString& name : entriesOf(dir)) {
        // The mark is spared here so the folder stays recognisable as the program's until
        // everything else is gone.
        if (name != kMarkName)
            removeTree(dir + name);
    }
    const QStringList left = entriesOf(dir);
    // If anything besides the mark survived, the mark stays too, and a later sweep finds the
    // folder still marked.
    if (!left.isEmpty() && left != QStringList{kMarkName})
        return false;
    // Without its mark the folder is an empty one of the pattern, which the
    // next sweep removes should this run end here.
    if (QFile::remove(dir + kMarkName))
        InstallSteps::reached("run folder mark removed");
    return removeEmptyFolder(dir);
}

void RunFolder::release()
{
    if (m_lock >= 0)
        ::close(m_lock);
    // Clearing the path and token leaves nothing held, so a second release or the destructor does
    // no more.
    m_lock = -1;
    m_path.clear();
    m_token.clear();
}

RunFolder::Kind RunFolder::kindOf(const QString& folder, QString* token)
{
    const QString dir = QDir::cleanPath(folder) + '/';
    const QStringList names = entriesOf(dir);
    // An empty folder is taken as one a run made but had not yet marked.
    if (names.isEmpty())
        return Kind::Unfinished;
    if (!names.contains(kMarkName))
        return Kind::Foreign;
    const QByteArray text = readMark(dir);
    // A valid mark has exactly the start, then exactly 32 lowercase hex digits, then a final
    // newline; the digits are captured as the token.
    static const QRegularExpression whole("^" + QRegularExpression::escape(QString::fromLatin1(kMarkStart)) +
                                          QString("([0-9a-f]{%1})\n$").arg(kTokenLength));
    const QRegularExpressionMatch m = whole.match(QString::fromLatin1(text));
    if (m.hasMatch()) {
        if (token)
            *token = m.captured(1);
        return Kind::Marked;
    }
    // A mark cut short: its start, and nothing else in the folder.
    static const QRegularExpression tokenStart(QString("^[0-9a-f]{0,%1}\\z").arg(kTokenLength));
    // A text no longer than the start counts when it is a prefix of the start; an empty read
    // counts too. A longer text counts when it is the start followed by at most 32 hex digits,
    // such as "3fa". An uppercase digit or any other byte makes the folder foreign.
    const bool start = text.size() <= kMarkStart.size()
                           ? kMarkStart.startsWith(text)
                           : text.startsWith(kMarkStart) &&
                                 tokenStart.match(QString::fromLatin1(text.mid(kMarkStart.size()))).hasMatch();
    // A partial mark means an unfinished run only when the mark is the folder's single entry.
    return names.size() == 1 && start ? Kind::Unfinished : Kind::Foreign;
}

bool RunFolder::isRunFolderName(const QString& name, const char* prefix)
{
    // Exactly six letters or digits must follow the prefix. "aB3xY9" after it matches, but a
    // seventh character or a "." does not.
    static const QRegularExpression suffix("^[A-Za-z0-9]{6}$");
    return name.startsWith(QLatin1String(prefix)) && suffix.match(name.mid(int(qstrlen(prefix)))).hasMatch();
}

int RunFolder::lockIfAbandoned(const QString& folder)
{
    // Opened by its name alone: with a trailing "/" a link would be followed.
    const int fd = ::open(QFile::encodeName(QDir::cleanPath(folder)).constData(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    // Only a folder owned by the effective user, and not locked by anyone else, comes back locked.
    // A live run holds its own lock, so its folder fails here.
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int RunFolder::removeAbandoned(const QString& parent, const TakeBack& takeBack)
{
    int removed = 0;
    // The wildcard only narrows the listing, and isRunFolderName then checks the exact shape.
    const QStringList names = QDir(parent).entryList({QString(kPrefix) + '*'},
                                                     QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (!isRunFolderName(name))
            continue;
        const QString folder = inFolder(parent, name) + '/';
        // The lock is held through classification and removal, so another sweep skips this folder
        // in the meantime.
        const int lock = lockIfAbandoned(folder);
        if (lock < 0)
            continue;
        QString token;
        bool gone = false;
        switch (kindOf(folder, &token)) {
        case Kind::Unfinished:
            QFile::remove(folder + kMarkName);
            gone = removeEmptyFolder(folder);
            break;
        case Kind::Marked:
            // takeBack runs first, and removeFinished is tried only when it succeeds;
            // removeFinished in turn refuses while anything is left to put back.
            gone = takeBack(folder, token) && removeFinished(folder);
            break;
        case Kind::Foreign:
            qInfo() << "not a run folder of the program, left alone" << folder;
            ::close(lock);
            continue;
        }
        if (gone)
            ++removed;
        else
            INSTALLER_CRITICAL("abandoned run folder kept: %s", qPrintable(folder));
        qInfo() << "abandoned run folder removed" << gone << folder;
        ::close(lock);
    }
    return removed;
}

bool RunFolder::anyLeftIn(const QString& parent)
{
    for (const QString& name : entriesOf(parent)) {
        if (!isRunFolderName(name))
            continue;
        const QString folder = inFolder(parent, name);
        struct stat st;
        // lstat keeps a link of the name from being followed. Only this account's folders that are
        // marked or unfinished count.
        if (::lstat(QFile::encodeName(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
            st.st_uid == ::geteuid() && kindOf(folder) != Kind::Foreign)
            return true;
    }
    return false;
}

QStringList RunFolder::withFilesSetAside(const QString& parent)
{
    QStringList found;
    for (const QString& name : entriesOf(parent)) {
        const QString folder = inFolder(parent, name);
        // Only the name, kind and "old/" are checked, with no owner or lock check, so a folder a
        // running install holds is listed as well.
        if (isRunFolderName(name) && QFileInfo(folder).isDir() && !QFileInfo(folder).isSymLink() &&
            holdsFiles(folder + "/old"))
            found << folder;
    }
    return found;
}

InstallFolderLock::~InstallFolderLock()
{
    release();
}

InstallFolderLock::Result InstallFolderLock::take(const QString& folder)
{
    release();
    const QByteArray path = QFile::encodeName(QDir::cleanPath(folder));
    // The folder may go between the open and the lock (an uninstall that
    // has just ended removes it) and another take its name: the lock counts
    // only on the folder the path names once it holds.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return Unavailable;
        // EWOULDBLOCK from the non-blocking flock means another holder; any other failure is
        // Unavailable.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const bool busy = errno == EWOULDBLOCK;
            ::close(fd);
            return busy ? Busy : Unavailable;
        }
        struct stat held, named;
        // A matching device and inode mean the locked descriptor is still the folder the path
        // names. Otherwise the descriptor is closed and the open retried, at most three times in
        // all.
        if (::fstat(fd, &held) == 0 && ::stat(path.constData(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            m_fd = fd;
            return Taken;
        }
        ::close(fd);
    }
    return Unavailable;
}

void InstallFolderLock::release()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}
