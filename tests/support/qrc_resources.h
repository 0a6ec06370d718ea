// Reads a program's .qrc files and style sheets from the source tree, so a
// test can open every resource the program lists or names once the
// program's own resource set-up has run.
#ifndef TESTS_SUPPORT_QRC_RESOURCES_H
#define TESTS_SUPPORT_QRC_RESOURCES_H

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QVector>
#include <QXmlStreamReader>

// The source tree's root: this header lies in tests/support/. The compiler
// may name it relative to the build folder, the parent of NC_BIN_DIR.
inline QString sourceRoot()
{
	const QString header = QDir(QStringLiteral(NC_BIN_DIR "/..")).absoluteFilePath(QStringLiteral(__FILE__));
	return QDir::cleanPath(QFileInfo(header).absolutePath() + "/../..");
}

struct QrcEntry {
	QString resource;  // the path the program opens, e.g. ":/pix/close.png"
	QString source;    // the file compiled in (the rendered copy for a drawing)
};

// Every file of a .qrc with the resource path it is registered under; empty
// when the file cannot be read.
inline QVector<QrcEntry> qrcEntries(const QString &qrcPath)
{
	QVector<QrcEntry> entries;
	QFile file(qrcPath);
	if (!file.open(QIODevice::ReadOnly))
		return entries;
	const QString dir = QFileInfo(qrcPath).absolutePath();
	QString prefix;
	QXmlStreamReader xml(&file);
	while (!xml.atEnd()) {
		if (!xml.readNextStartElement())
			continue;
		if (xml.name() == QLatin1String("qresource")) {
			prefix = xml.attributes().value("prefix").toString();
		} else if (xml.name() == QLatin1String("file")) {
			const QString alias = xml.attributes().value("alias").toString();
			const QString path = xml.readElementText().trimmed();
			const QString name = alias.isEmpty() ? path : alias;
			QString source = dir + "/" + path;
			if (!QFileInfo::exists(source)) {
				// Pictures drawn as SVG are rendered into the build tree.
				const QString rel = QDir(sourceRoot()).relativeFilePath(source);
				source = QDir::cleanPath(QStringLiteral(NC_BIN_DIR "/../art/") + rel);
			}
			entries.append({QDir::cleanPath(":/" + prefix + "/" + name), source});
		}
	}
	return entries;
}

// The resources a style sheet names with url(...), as given there.
inline QStringList styleSheetUrls(const QString &css)
{
	QStringList urls;
	static const QRegularExpression re(QStringLiteral("url\\(\\s*([^)\\s]+)\\s*\\)"));
	for (auto it = re.globalMatch(css); it.hasNext();) {
		const QString url = it.next().captured(1);
		if (!urls.contains(url))
			urls << url;
	}
	return urls;
}

#endif  // TESTS_SUPPORT_QRC_RESOURCES_H
