// Compares what lupdate finds in a program's sources with the program's
// translation file: every text the code passes to tr() or translate() must
// have a finished translation under the same context.
#ifndef TESTS_SUPPORT_TS_COVERAGE_H
#define TESTS_SUPPORT_TS_COVERAGE_H

#include <QFile>
#include <QPair>
#include <QProcess>
#include <QSet>
#include <QString>
#include <QTemporaryDir>
#include <QXmlStreamReader>

using TsText = QPair<QString, QString>;  // context, source text

// The texts of a .ts file; with translatedOnly, only those whose translation
// is finished and not empty.
inline QSet<TsText> tsTexts(const QString &path, bool translatedOnly)
{
	QSet<TsText> texts;
	QFile file(path);
	if (!file.open(QIODevice::ReadOnly))
		return texts;
	QXmlStreamReader xml(&file);
	QString context, source, translation, type;
	while (!xml.atEnd()) {
		xml.readNext();
		if (xml.isStartElement()) {
			if (xml.name() == QLatin1String("name")) {
				context = xml.readElementText();
			} else if (xml.name() == QLatin1String("message")) {
				source.clear();
				translation.clear();
				type.clear();
			} else if (xml.name() == QLatin1String("source")) {
				source = xml.readElementText();
			} else if (xml.name() == QLatin1String("translation")) {
				type = xml.attributes().value("type").toString();
				translation = xml.readElementText(QXmlStreamReader::IncludeChildElements);
			}
		} else if (xml.isEndElement() && xml.name() == QLatin1String("message")) {
			const bool finished = !translation.isEmpty() && type != "unfinished" && type != "obsolete" &&
				type != "vanished";
			if (!translatedOnly || finished)
				texts.insert({context, source});
		}
	}
	return texts;
}

// Runs lupdate over a source folder into a fresh .ts and returns its texts;
// error receives lupdate's complaint when it could not run.
inline QSet<TsText> sourceTexts(const QString &folder, QString *error)
{
	QTemporaryDir dir;
	const QString ts = dir.path() + "/found.ts";
	QProcess lupdate;
	lupdate.start("/usr/lib/qt5/bin/lupdate", {"-silent", "-locations", "none", folder, "-ts", ts});
	if (!lupdate.waitForFinished(120000) || lupdate.exitStatus() != QProcess::NormalExit ||
		lupdate.exitCode() != 0) {
		*error = lupdate.errorString() + " " + QString::fromLocal8Bit(lupdate.readAllStandardError());
		return {};
	}
	return tsTexts(ts, false);
}

#endif  // TESTS_SUPPORT_TS_COVERAGE_H
