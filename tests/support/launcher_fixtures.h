// Base fixtures of the launcher tests: a test's own installation folder,
// and the service's API served by a loopback fake that the launcher trusts.
#ifndef TESTS_SUPPORT_LAUNCHER_FIXTURES_H
#define TESTS_SUPPORT_LAUNCHER_FIXTURES_H

#include "component/inimanager.h"
#include "component/payloadcipher.h"
#include "fakes/FakeHttpsApi.h"
#include "network/apitls.h"
#include "support/launcher_app.h"
#include "support/settings_folders.h"

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace support {

class InstallationTest : public ::testing::Test {
protected:
	// Unless a test says otherwise: an empty installation, and no user
	// left signed in afterwards.
	void SetUp() override
	{
		launcherTestApp();
		ASSERT_NO_FATAL_FAILURE(enterInstallation());
	}
	void TearDown() override
	{
		forgetUser();
		leaveInstallation();
	}

	// Points the launcher at this test's own, empty installation folder
	// (call under ASSERT_NO_FATAL_FAILURE).
	void enterInstallation()
	{
		ASSERT_TRUE(dir.isValid());
		folders.enter(dir.path());
	}
	// Enters the installation with user signed in, the shared settings on
	// disk as on an installed system, where a missing file means first run
	// (call under ASSERT_NO_FATAL_FAILURE).
	void enterAsUser(const QString &user)
	{
		ASSERT_NO_FATAL_FAILURE(enterInstallation());
		IniManager::SetupUserInstance(user, false);
		IniManager::CommInstance()->sync();
	}
	void leaveInstallation() { folders.leave(); }
	static IniManager *user() { return IniManager::UserInstance; }
	static QSettings *comm() { return IniManager::CommInstance(); }
	// True when the per-user file itself holds the key.
	static bool userHolds(const QString &key) { return user()->QSettings::contains(key); }

	// Drops the signed-in user's settings, as a new start would.
	static void forgetUser()
	{
		delete IniManager::UserInstance;
		IniManager::UserInstance = nullptr;
	}

	QTemporaryDir dir;
	SettingsFolders folders;
};

class ApiTest : public InstallationTest {
protected:
	// Enters the installation with the API at 127.0.0.1 served by the fake
	// (call under ASSERT_NO_FATAL_FAILURE).
	void enterWithApi()
	{
		ASSERT_NO_FATAL_FAILURE(enterInstallation());
		IniManager::CommInstance()->setValue("sys/serverip", "127.0.0.1");
		ASSERT_TRUE(api.start()) << "TLS fake could not start";
		ApiTls::setTrustedCertificates({api.tlsCertificate()});
	}
	void leaveApi()
	{
		ApiTls::setTrustedCertificates({});
		leaveInstallation();
	}

	fakes::FakeHttpsApi api{&encryptString};
};

}  // namespace support

#endif
