#pragma once

// Checks shared by the programs' picture tests: a picture must load and show
// something (not fully transparent, not a single flat colour).

#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

// Empty when the picture is fine, otherwise what is wrong with it.
inline QString pictureFault(const QString &path)
{
	QImage image(path);
	if (image.isNull()) return QStringLiteral("cannot be loaded");
	image = image.convertToFormat(QImage::Format_ARGB32);
	const QRgb first = image.pixel(0, 0);
	bool visible = false;
	bool varied = false;
	for (int y = 0; y < image.height(); ++y) {
		for (int x = 0; x < image.width(); ++x) {
			const QRgb p = image.pixel(x, y);
			if (qAlpha(p) > 0) visible = true;
			if (p != first) varied = true;
		}
	}
	if (!visible) return QStringLiteral("is fully transparent");
	if (!varied) return QStringLiteral("is one flat colour");
	return QString();
}

// Every picture file compiled into the program's resources.
inline QStringList resourcePictures()
{
	QStringList found;
	QDirIterator it(QStringLiteral(":/"), QDirIterator::Subdirectories);
	while (it.hasNext()) {
		const QString path = it.next();
		if (path.startsWith(QStringLiteral(":/qt-project.org"))) continue;
		if (path.endsWith(QStringLiteral(".png")) || path.endsWith(QStringLiteral(".ico"))) found << path;
	}
	found.sort();
	return found;
}

// The pictures a style sheet names with url(...), as resource paths.
inline QStringList styleSheetPictures(const QString &styleSheetPath)
{
	QFile file(styleSheetPath);
	if (!file.open(QIODevice::ReadOnly)) return {};
	const QString text = QString::fromUtf8(file.readAll());
	QStringList found;
	QRegularExpression url(QStringLiteral("url\\(\\s*[\"']?([^\"')]+)[\"']?\\s*\\)"));
	auto it = url.globalMatch(text);
	while (it.hasNext()) {
		QString name = it.next().captured(1).trimmed();
		// "://x" and ":/x" name the same resource.
		while (name.startsWith(QStringLiteral("://"))) name.remove(1, 1);
		if (!found.contains(name)) found << name;
	}
	return found;
}

inline void expectVisiblePictures(const QStringList &paths)
{
	for (const QString &path : paths) {
		const QString fault = pictureFault(path);
		EXPECT_TRUE(fault.isEmpty()) << path.toStdString() << " " << fault.toStdString();
	}
}
