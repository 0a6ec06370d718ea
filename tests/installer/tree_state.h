// What a folder holds, byte for byte, to compare before and after a run.
#ifndef TESTS_INSTALLER_TREE_STATE_H
#define TESTS_INSTALLER_TREE_STATE_H

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QString>

#include <map>
#include <string>

#include <sys/stat.h>

namespace support {

// The folder itself (as ".") and every file, link and folder below it,
// hidden ones too, by relative path: its kind and mode, and a file's
// content or a link's target. Links are not followed. Empty when the folder
// is not there.
using TreeState = std::map<std::string, std::string>;

inline TreeState treeState(const QString& root)
{
    TreeState state;
    auto add = [&](const QString& path, const QString& rel) {
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            return;
        QString what = QString::number(st.st_mode & 07777, 8) + ' ';
        if (S_ISLNK(st.st_mode)) {
            what += "link to " + QFile::symLinkTarget(path);
        } else if (S_ISDIR(st.st_mode)) {
            what += "folder";
        } else {
            QFile f(path);
            const QByteArray content = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
            what += content.size() <= 64
                        ? "file " + QString::fromLatin1(content.toPercentEncoding(" /"))
                        : "file sha1:" + QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex();
        }
        state[rel.toStdString()] = what.toStdString();
    };
    add(root, ".");
    if (state.empty())
        return state;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        add(path, path.mid(root.size() + (root.endsWith('/') ? 0 : 1)));
    }
    return state;
}

}  // namespace support

#endif  // TESTS_INSTALLER_TREE_STATE_H
