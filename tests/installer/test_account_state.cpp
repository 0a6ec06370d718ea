// The account's install state as one thing, whatever the login a run was
// started from: one lock that every run takes, a wait for another run that
// says so, and saves that never remove a file of the player's.
#include "installhelper.h"
#include "installruns.h"
#include "installsteps.h"
#include "linux/installstate.h"
#include "msgbox.h"
#include "setupwindows.h"
#include "statewait.h"
#include "uninstaller.h"
#include "utilities.h"

#include <gtest/gtest.h>

#include "installer/built_programs.h"
#include "installer/forked_child.h"
#include "installer/held_state_lock.h"
#include "installer/private_home.h"
#include "installer/process_group.h"
#include "installer/tree_state.h"
#include "installer/uninstall_fixture.h"
#include "support/wait.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char kWaiting[] = "Another install or uninstall is working\u2026";

// The visible box of a wait, or null.
MsgBox4Setup* waitBox()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<MsgBox4Setup*>(w);
        if (box && box->isVisible())
            return box;
    }
    return nullptr;
}

// Counts the waits that were told, and lets them go on waiting; the
// program's own notice comes back with the object.
struct ToldWaits
{
    std::atomic<int> told{0};
    InstallStateLock::WaitNotice previous;
    ToldWaits()
    {
        previous = InstallStateLock::setWaitNotice([this](const InstallStateLock::TryTake& tryTake) {
            ++told;
            while (!tryTake())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        });
    }
    ~ToldWaits() { InstallStateLock::setWaitNotice(previous); }
};

class AccountState : public UninstallTest
{
protected:
    // The account's files outside the install folder, with their content;
    // the lock file is there while another run holds it.
    static support::TreeState accountState()
    {
        support::TreeState all;
        for (const char* d : {"home", "config", "data"}) {
            for (const auto& entry : support::treeState(home().path(d)))
                all[std::string(d) + "/" + entry.first] = entry.second;
        }
        all.erase("config/registry/install-state.lock");
        return all;
    }
    // A copy of the built uninstaller in the package, so that the install
    // holds the real program.
    void installWithUninstaller()
    {
        ASSERT_TRUE(QDir().mkpath(staging));
        ASSERT_TRUE(copyProgram("uninstaller", staging));
        ASSERT_NO_FATAL_FAILURE(install({"uninstaller"}));
    }
};

}  // namespace

// An uninstall started from a login without XDG_RUNTIME_DIR and with a
// TMPDIR of its own, held while it holds the account's lock, right after it
// removed its record: an Installer started from the player's login, to
// install into the folder it proposes, waits for it, says so, and changes
// nothing. Once the uninstall has ended, the install goes through, and its
// record, key and entries are its own to remove.
TEST_F(AccountState, EveryLoginOfTheAccountTakesOneLock)
{
    const QString proposed = dest;
    dest = tmp.path() + "/a/Nimbra/";
    ASSERT_NO_FATAL_FAILURE(install());
    const QString otherTemp = tmp.path() + "/other-login-tmp";
    ASSERT_TRUE(QDir().mkpath(otherTemp));
    ForkedChild uninstall;
    ASSERT_TRUE(uninstall.startStoppedAt(
        "install record removed", [&] { return int(Uninstaller::removeInstall(dest)); },
        [&] {
            ::unsetenv("XDG_RUNTIME_DIR");
            ::setenv("TMPDIR", QFile::encodeName(otherTemp).constData(), 1);
        }))
        << "the uninstall ended before it removed its record";

    ASSERT_TRUE(copyProgram("Installer", setup));
    const support::TreeState before = accountState();
    GroupProcess installer;
    installer.setProcessEnvironment(unattendedInstaller("INSTALLER_INSTALL_AT_START"));
    installer.start(setup + "/Installer", QStringList());
    ASSERT_TRUE(installer.waitForFinished(120000));
    const QByteArray said = installer.readAllStandardError();
    EXPECT_EQ(installer.exitCode(), 1) << said.constData();
    EXPECT_TRUE(said.contains(QByteArray("Installer: ") + kWaiting + "\n")) << said.constData();
    EXPECT_FALSE(QFileInfo::exists(proposed));
    EXPECT_EQ(accountState(), before);

    ASSERT_EQ(::kill(uninstall.pid, SIGCONT), 0);
    EXPECT_EQ(uninstall.wait(), int(Uninstaller::Removed));
    EXPECT_FALSE(QFileInfo::exists(dest));

    EXPECT_EQ(runInstaller(setup, "INSTALLER_INSTALL_AT_START"), 0);
    InstallRecord record;
    EXPECT_TRUE(InstallRecord::load(&record) && record.isOf(proposed)) << record.folder.toStdString();
    EXPECT_EQ(uninstallValue("InstallLocation").toString(), proposed);
    for (const char* entry : kEntries)
        EXPECT_TRUE(readFile(home().path(entry)).contains(proposed.toUtf8())) << entry;
    EXPECT_EQ(Uninstaller::removeInstall(proposed), Uninstaller::Removed);
    EXPECT_EQ(homeTree(), QStringList());
}

// Another run holds the lock and is stopped (Ctrl-Z): an unattended
// Installer and an unattended uninstaller each say what they wait for in
// one line and end, with nothing of the account or the install changed;
// once the other run has gone, the uninstall goes through.
TEST_F(AccountState, AnUnattendedRunWaitingForAStoppedRunSaysSoAndEnds)
{
    ASSERT_NO_FATAL_FAILURE(installWithUninstaller());
    ASSERT_TRUE(copyProgram("Installer", setup));
    const support::TreeState account = accountState();
    const support::TreeState installed = support::treeState(dest);
    HeldStateLock held;
    ASSERT_TRUE(held.isHeld());
    struct Case
    {
        QString program;
        const char* variable;
        int code;
        QByteArray line;
    };
    const Case cases[] = {
        {setup + "/Installer", "INSTALLER_INSTALL_AT_START", 1, QByteArray("Installer: ") + kWaiting + "\n"},
        {dest + "uninstaller", "UNINSTALLER_ASSUME_YES", int(Uninstaller::StoppedWaiting),
         QByteArray("uninstaller: ") + kWaiting + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program.toStdString());
        GroupProcess p;
        p.setProcessEnvironment(unattendedInstaller(c.variable));
        p.start(c.program, QStringList());
        ASSERT_TRUE(p.waitForFinished(120000));
        const QByteArray said = p.readAllStandardError();
        EXPECT_EQ(p.exitCode(), c.code) << said.constData();
        EXPECT_TRUE(said.endsWith(c.line)) << said.constData();
        EXPECT_EQ(accountState(), account);
        EXPECT_EQ(support::treeState(dest), installed);
    }
    held.letGo();
    QByteArray said;
    EXPECT_EQ(runUninstaller(&said), 0) << said.constData();
    EXPECT_EQ(homeTree(), QStringList());
}

// A player's run that waits says so in a box, which closes by itself once
// the other run has gone; the run then holds the lock and goes on.
TEST_F(AccountState, APlayersWaitShowsABoxThatClosesByItself)
{
    HeldStateLock held;
    ASSERT_TRUE(held.isHeld());
    const InstallStateLock::WaitNotice previous = InstallStateLock::setWaitNotice(nullptr);
    InstallStateWait::install(false, 42);
    QString shown;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (MsgBox4Setup* box = waitBox()) {
            shown = box->label()->text();
            held.letGo();
        }
    });
    look.start(20);
    {
        InstallStateLock lock;
        EXPECT_FALSE(held.isHeld());
    }
    look.stop();
    InstallStateLock::setWaitNotice(previous);
    EXPECT_TRUE(shown.startsWith(InstallStateWait::tr("Another install or uninstall is working…"))) << shown.toStdString();
    EXPECT_EQ(waitBox(), nullptr);
}

// The box of a wait on the install's own thread shows over the window, and
// its button ends the program with the status it was given.
TEST_F(AccountState, APlayerWhoStopsWaitingEndsTheProgram)
{
    HeldStateLock held;
    ASSERT_TRUE(held.isHeld());
    ForkedChild run;
    std::fflush(nullptr);
    run.pid = ::fork();
    if (run.pid == 0) {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        InstallStateWait::install(false, 42);
        std::thread worker([] {
            InstallStateLock lock;
            ::_exit(3);
        });
        worker.detach();
        QTimer press;
        QObject::connect(&press, &QTimer::timeout, [] {
            if (MsgBox4Setup* box = waitBox())
                box->okButton()->click();
        });
        press.start(20);
        QEventLoop().exec();
        ::_exit(4);
    }
    EXPECT_EQ(run.wait(), 42);
}

// While another run holds the lock, an uninstall and an install into
// another folder wait before they change anything of the account's (its
// record, key, entries and list of folders) or, for the uninstall, of the
// install; they go through once it has gone.
TEST_F(AccountState, NothingOfTheAccountChangesWhileAnotherRunHoldsTheLock)
{
    const QString other = tmp.path() + "/other/Nimbra/";
    const struct
    {
        const char* name;
        std::function<bool()> run;
    } cases[] = {
        {"an uninstall", [&] { return Uninstaller::removeInstall(dest) == Uninstaller::Removed; }},
        {"an install into another folder",
         [&] {
             InstallHelper helper(other, true, true);
             bool ok = true;
             QObject::connect(&helper, &InstallHelper::sigFailed, [&](const QString&) { ok = false; });
             helper.run();
             return ok;
         }},
    };
    ToldWaits waits;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(install());
        const support::TreeState account = accountState();
        const support::TreeState installed = support::treeState(dest);
        HeldStateLock held;
        ASSERT_TRUE(held.isHeld());
        const int toldBefore = waits.told;
        std::atomic<bool> ended{false};
        bool succeeded = false;
        std::thread run([&] {
            succeeded = c.run();
            ended = true;
        });
        EXPECT_TRUE(support::WaitUntil([&] { return waits.told > toldBefore || ended; }, 60000));
        EXPECT_FALSE(ended) << "it went through while another run held the lock";
        EXPECT_EQ(accountState(), account);
        EXPECT_EQ(support::treeState(dest), installed);
        held.letGo();
        run.join();
        EXPECT_TRUE(succeeded);
        QDir(tmp.path() + "/other").removeRecursively();
        if (HasFailure())
            return;
    }
}

// Files of the player's beside each file a save writes, named as a
// temporary of a save could be (a backup, six letters or digits after the
// name, a lock) or a hard link of theirs to the saved file, stay through an
// install, an install over it and its uninstall.
TEST_F(AccountState, ThePlayersFilesBesideASavedFileStay)
{
    const char* const saved[] = {"config/registry/Nimbra-install.json", "config/registry/HKEY_LOCAL_MACHINE.ini",
                                 "config/registry/Nimbra-install-runs.json", "home/Desktop/Nimbra.desktop",
                                 "data/applications/Nimbra.desktop", "data/Nimbra/Quick Launch/Nimbra.desktop",
                                 "data/applications/Nimbra-uninstall.desktop"};
    for (const char* file : saved) {
        for (const char* suffix : {".backup", ".abc123", ".OLD123", ".before", ".lock"})
            ASSERT_TRUE(writeFile(home().path(file) + suffix, QByteArray("mine: ") + suffix));
    }
    // Listed while the install runs, as another folder stays listed.
    ASSERT_TRUE(InstallRuns::add(tmp.path() + "/gone/Nimbra/"));
    ASSERT_NO_FATAL_FAILURE(install());
    size_t links = 0;
    for (const char* file : saved) {
        const QString path = home().path(file);
        if (!QFileInfo::exists(path))
            continue;
        ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(path + ".mylink").constData()), 0);
        ++links;
    }
    support::TreeState players = accountState();
    for (auto it = players.begin(); it != players.end();) {
        const bool mine = QString::fromStdString(it->first).contains(QRegularExpression("\\.(backup|abc123|OLD123|before|lock|mylink)$"));
        it = mine ? std::next(it) : players.erase(it);
    }
    ASSERT_EQ(players.size(), std::size(saved) * 5 + links);

    QString failure;
    runInstall(true, true, &failure);
    EXPECT_EQ(failure, "");
    EXPECT_EQ(Uninstaller::removeInstall(dest), Uninstaller::Removed);
    InstallRuns::drop(tmp.path() + "/gone/Nimbra/");
    const support::TreeState after = accountState();
    for (const auto& file : players) {
        const auto left = after.find(file.first);
        EXPECT_TRUE(left != after.end() && left->second == file.second) << file.first;
    }
}
