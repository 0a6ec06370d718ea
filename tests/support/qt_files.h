// Whole-file reads and writes for Qt tests and programs.
#ifndef TESTS_SUPPORT_QT_FILES_H
#define TESTS_SUPPORT_QT_FILES_H

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

namespace support {

// The whole file; empty when it cannot be read.
inline QByteArray readFile(const QString &path)
{
	QFile f(path);
	return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes content over the file, making its folders first; false when any
// of it could not be written.
inline bool writeFile(const QString &path, const QByteArray &content)
{
	QDir().mkpath(QFileInfo(path).absolutePath());
	QFile f(path);
	return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

// Every file, link and folder below root (hidden ones too), as sorted
// paths relative to root: what a run left behind shows as a difference.
inline QStringList treeBelow(const QString &root)
{
	QStringList all;
	QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
		QDirIterator::Subdirectories);
	while (it.hasNext())
		all << it.next().mid(root.size());
	all.sort();
	return all;
}

}  // namespace support

#endif
