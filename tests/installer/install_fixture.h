// The install as the Installer runs it, in this process: a small package
// packed into a setup folder of the test's own and installed from there, and
// what a destination holds after an install.
#ifndef TESTS_INSTALLER_INSTALL_FIXTURE_H
#define TESTS_INSTALLER_INSTALL_FIXTURE_H

#include "installhelper.h"
#include "osutil.h"

#include <gtest/gtest.h>

#include "installer/private_home.h"
#include "installer/tree_state.h"

#include <QDir>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <string>

// Packs the given relative paths of staging into setup/tavi.7z.
inline void make7z(const QString& staging, const QStringList& entries, const QString& setup,
                   const QStringList& extra = {})
{
    QProcess p;
    p.setWorkingDirectory(staging);
    p.start("/usr/bin/7za", QStringList{"a"} + extra + QStringList{setup + "/tavi.7z"} + entries);
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardOutput().constData();
}

// What a destination that held before holds after an install of the package
// tree: the package's files over what was there; a folder that was there
// keeps its mode, one the install made for the destination is private.
inline support::TreeState installedOver(support::TreeState before, const support::TreeState& package)
{
    for (const auto& entry : package) {
        const bool folder = entry.second.find(" folder") != std::string::npos;
        if (entry.first != "." && !(folder && before.count(entry.first)))
            before[entry.first] = entry.second;
    }
    if (!before.count("."))
        before["."] = "700 folder";
    return before;
}

class InstallTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        home().reset();
        ASSERT_TRUE(tmp.isValid());
        setup = tmp.path() + "/setup";
        staging = tmp.path() + "/staging";
        dest = tmp.path() + "/dest/Nimbra/";
        QDir().mkpath(setup);
        OSUtil::overrideAppDirForTesting(setup);
    }
    void TearDown() override { OSUtil::overrideAppDirForTesting(QString()); }

    // The progress it reported; failure receives what it said failed.
    QList<double> runInstall(bool desktop, bool startMenu, QString* failure = nullptr)
    {
        InstallHelper helper(dest, desktop, startMenu);
        QList<double> steps;
        QObject::connect(&helper, &InstallHelper::sigProgress, [&](double p) { steps << p; });
        QObject::connect(&helper, &InstallHelper::sigFailed, [&](const QString& why) {
            if (failure)
                *failure = why;
        });
        helper.run();
        return steps;
    }
    // A small package: the launcher, its icon and a folder tree.
    void makePackage(const QStringList& extra = {})
    {
        ASSERT_TRUE(writeFile(staging + "/Nimbra", "launcher"));
        ASSERT_TRUE(writeFile(staging + "/Nimbra.png", "icon"));
        ASSERT_TRUE(writeFile(staging + "/sub/a.txt", "deep"));
        QFile::remove(setup + "/tavi.7z");
        make7z(staging, QStringList{"Nimbra", "Nimbra.png", "sub"} + extra, setup);
    }

    QTemporaryDir tmp;
    QString setup, staging, dest;
};

#endif  // TESTS_INSTALLER_INSTALL_FIXTURE_H
