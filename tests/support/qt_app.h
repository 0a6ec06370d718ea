// The offscreen Qt application a test program runs under, made on first
// use and kept for the process.
#ifndef TESTS_SUPPORT_QT_APP_H
#define TESTS_SUPPORT_QT_APP_H

#include <stdlib.h>

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QMap>
#include <QStringList>

#include <string>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

namespace support {

// The program's application: the one it has already, else a new one
// named programName on the offscreen platform (unless another is set).
inline QApplication *offscreenTestApp(const char *programName)
{
	if (QCoreApplication::instance())
		return qobject_cast<QApplication *>(QCoreApplication::instance());
	static std::string name = programName;
	static int argc = 1;
	static char *argv[] = {&name[0], nullptr};
	setenv("QT_QPA_PLATFORM", "offscreen", 0);
#ifdef __SANITIZE_ADDRESS__
	// The offscreen platform plugin never frees its screen.
	__lsan::ScopedDisabler disabler;
#endif
	return new QApplication(argc, argv);
}

// The shared application as a test found it: a test that runs a program's
// set-up on it (its font and the families it substitutes, its style sheet,
// names, window icon and message handler) has them back when this goes.
class SavedApplicationSetUp {
public:
	SavedApplicationSetUp()
		: m_font(QApplication::font()), m_styleSheet(qApp->styleSheet()), m_windowIcon(QApplication::windowIcon()),
		  m_name(QCoreApplication::applicationName()), m_version(QCoreApplication::applicationVersion()),
		  m_displayName(QGuiApplication::applicationDisplayName())
	{
		for (const QString &family : QFont::substitutions())
			m_substitutes.insert(family, QFont::substitutes(family));
		m_handler = qInstallMessageHandler(nullptr);
		qInstallMessageHandler(m_handler);
	}
	~SavedApplicationSetUp()
	{
		// Only what changed is set again: a value set, even to what it was,
		// no longer follows the platform's or the application name's.
		qInstallMessageHandler(m_handler);
		for (const QString &family : QFont::substitutions())
			QFont::removeSubstitutions(family);
		for (auto it = m_substitutes.cbegin(); it != m_substitutes.cend(); ++it)
			QFont::insertSubstitutions(it.key(), it.value());
		if (qApp->styleSheet() != m_styleSheet)
			qApp->setStyleSheet(m_styleSheet);
		if (QApplication::font() != m_font)
			QApplication::setFont(m_font);
		if (QApplication::windowIcon().cacheKey() != m_windowIcon.cacheKey())
			QApplication::setWindowIcon(m_windowIcon);
		if (QCoreApplication::applicationName() != m_name)
			QCoreApplication::setApplicationName(m_name);
		if (QCoreApplication::applicationVersion() != m_version)
			QCoreApplication::setApplicationVersion(m_version);
		if (QGuiApplication::applicationDisplayName() != m_displayName)
			QGuiApplication::setApplicationDisplayName(m_displayName);
	}
	SavedApplicationSetUp(const SavedApplicationSetUp &) = delete;
	SavedApplicationSetUp &operator=(const SavedApplicationSetUp &) = delete;

private:
	const QFont m_font;
	const QString m_styleSheet;
	const QIcon m_windowIcon;
	const QString m_name, m_version, m_displayName;
	QMap<QString, QStringList> m_substitutes;
	QtMessageHandler m_handler = nullptr;
};

}  // namespace support

#endif
