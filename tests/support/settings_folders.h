// Points the launcher's program folder (its settings files) and the XDG
// config folder (auto-start entries) at a test's own folder, and puts both
// back afterwards.
#ifndef TESTS_SUPPORT_SETTINGS_FOLDERS_H
#define TESTS_SUPPORT_SETTINGS_FOLDERS_H

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include "platform/osutil.h"

class SettingsFolders {
public:
	void enter(const QString &folder)
	{
		oldConfig = qgetenv("XDG_CONFIG_HOME");
		qputenv("XDG_CONFIG_HOME", QFile::encodeName(QDir(folder).filePath("config")));
		OSUtil::overrideAppDirForTesting(folder);
	}
	void leave()
	{
		OSUtil::overrideAppDirForTesting(QString());
		if (oldConfig.isNull())
			qunsetenv("XDG_CONFIG_HOME");
		else
			qputenv("XDG_CONFIG_HOME", oldConfig);
	}

private:
	QByteArray oldConfig;
};

#endif
