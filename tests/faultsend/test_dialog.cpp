// The report dialog and the hand-off of repairable crashes to the repair
// tool.
#include "Collection.h"
#include "Config.h"
#include "CrashRepair.h"
#include "Helpers.h"
#include "WinForm.h"
#include "ZorvLog.h"
#include "fakes/FakeDumpServer.h"
#include "linux/desktopopen.h"
#include "platform/DialogScript.h"
#include "platform/ProcessLauncher.h"
#include "platform/fake_file_manager.h"
#include "support/faultsend_log.h"
#include "support/qt_app.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

namespace fs = std::filesystem;
using fakes::FakeDumpServer;

#ifdef __SANITIZE_ADDRESS__
// Font lookups keep caches for the life of the process.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer calls this hook for its suppressions; each line hides leaks reported from the
    // named library.
    return "leak:libfontconfig.so\n";
}
#endif

namespace {

QApplication* App()
{
    // Init takes this application pointer and fails on null, as the missing-instance test shows.
    return support::offscreenTestApp("test_faultsend");
}

using support::ReadFile;
using support::WaitForFile;
using support::WriteFile;

// A program that appends each of its arguments, one a line, to a file.
void WriteRecorder(const fs::path& path, const fs::path& record)
{
    // The record path is single-quoted inside the script, so folders with spaces still work.
    support::WriteScript(path, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + record.string() + "'\n");
}

class DialogTest : public ::testing::Test
{
protected:
    support::TempFolder folder{"faultsend-dialog"};
    fs::path root;

    // The application's locale as the test found it.
    QLocale locale;

    void SetUp() override
    {
        App();
        // Saved so that TearDown can restore it after tests that change the default locale.
        locale = QLocale();
        ASSERT_TRUE(folder.ok());
        root = folder.path();
        ASSERT_TRUE(support::StartFileLog(root));
    }

    void TearDown() override
    {
        // Clearing the script matters: the headless test expects an error from Show, which a
        // leftover script would answer.
        faultsend::UseDialogScript("", "");
        QLocale::setDefault(locale);
        ZorvLog_Close();
    }

    void Script(const std::string& actions)
    {
        WriteFile(root / "script.txt", actions);
        // The dialog takes its answers from script.txt and writes what it shows, warnings
        // included, to transcript.txt.
        faultsend::UseDialogScript((root / "script.txt").string(), (root / "transcript.txt").string());
    }

    std::string Transcript() { return ReadFile(root / "transcript.txt"); }

    std::string Log() { return support::FileLogText(root); }

    // Runs the dialog; inspect (when given) sees it once it is up, before
    // the script acts.
    int ShowForm(WinForm& form, std::function<void(QDialog*)> inspect = nullptr)
    {
        // singleShot(0) runs when the event loop turns, which first happens inside Show's modal
        // loop, so the dialog is already up. ASSERT_TRUE in the lambda leaves only the lambda.
        if (inspect)
            QTimer::singleShot(0, [inspect] {
                QDialog* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                ASSERT_TRUE(dialog);
                inspect(dialog);
            });
        return form.Show();
    }

    static QString TextOf(QDialog* dialog, const char* name)
    {
        QWidget* w = dialog->findChild<QWidget*>(name);
        if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
        if (auto* group = qobject_cast<QGroupBox*>(w)) return group->title();
        return "<none>";
    }
};

TEST_F(DialogTest, ShowsItsTextsAndHidesWhatIsNotOffered)
{
    Script("exit\n");
    WinForm form;
    // 130 is a banner id. No CrashRepair is passed, so the repair link stays hidden.
    ASSERT_TRUE(form.Init(App(), 130, "/tmp/x/c.dmp", nullptr));
    bool inspected = false;
    EXPECT_EQ(WinFormCancel, ShowForm(form, [&](QDialog* d) {
                  inspected = true;
                  EXPECT_EQ("Error Reporting", d->windowTitle());
                  EXPECT_EQ("Sorry! Client unexpected error has occurred, will terminate the operation.",
                            TextOf(d, "sorryLabel"));
                  EXPECT_EQ("In order to improve our products and generate a bug report and hope you will "
                            "send a report to us.",
                            TextOf(d, "improveLabel"));
                  EXPECT_EQ("Error report does not contain any of your private information.",
                            TextOf(d, "privateLabel"));
                  EXPECT_EQ("View the error report", TextOf(d, "viewErrorLink"));
                  EXPECT_EQ("Click to fix the error", TextOf(d, "fixErrorLink"));
                  EXPECT_EQ("Restart the program", TextOf(d, "restartBox"));
                  EXPECT_EQ("Please enter the feedback information ", TextOf(d, "feedbackGroup"));
                  EXPECT_EQ("Send report", TextOf(d, "sendButton"));
                  EXPECT_EQ("Exit", TextOf(d, "exitButton"));
                  EXPECT_FALSE(d->findChild<QWidget*>("fixErrorLink")->isVisible());
                  EXPECT_FALSE(d->findChild<QWidget*>("restartBox")->isVisible());
                  EXPECT_TRUE(d->findChild<QWidget*>("viewErrorLink")->isVisible());
                  EXPECT_FALSE(d->findChild<QLabel*>("banner")->pixmap(Qt::ReturnByValue).isNull());
              }));
    // Shows the inspection ran at all; otherwise checks that never ran would pass silently.
    EXPECT_TRUE(inspected);
    // The restart box was hidden, so no restart is requested.
    EXPECT_EQ(0, form.m_bRestart);
}

TEST_F(DialogTest, SimplifiedChineseLocaleGetsChineseTexts)
{
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    // zh_CN gets the Chinese texts and zh_TW falls back to English; an unknown id gives an empty
    // string.
    EXPECT_EQ("错误报告", WinForm::LoadText(103));
    EXPECT_EQ("点此查看修复方案", WinForm::LoadText(127));
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::Taiwan));
    EXPECT_EQ("Error Reporting", WinForm::LoadText(103));
    EXPECT_EQ("", WinForm::LoadText(999));
}

TEST_F(DialogTest, ResultAndRemarkFollowTheButtonPressed)
{
    struct Case
    {
        std::string script;
        int result;
        std::string remark;
    };
    // An empty script means nobody answers, which ends as a close. A 2000-character remark is cut
    // to 1023 characters.
    const Case cases[] = {
        {"exit\n", WinFormCancel, ""},
        {"close\n", WinFormCancel, ""},
        {"", WinFormCancel, ""},  // nobody answers: closed
        {"send 游戏崩溃 while loading\n", WinFormSend, "游戏崩溃 while loading"},
        {"send " + std::string(2000, 'x') + "\n", WinFormSend, std::string(1023, 'x')},
    };
    for (const Case& c : cases) {
        Script(c.script);
        WinForm form;
        ASSERT_TRUE(form.Init(App(), 999, "/tmp/x/c.dmp", nullptr));  // no such banner: still shown
        EXPECT_EQ(c.result, form.Show()) << c.script.substr(0, 20);
        EXPECT_EQ(c.remark, form.m_strRemark);
    }
    // The unknown banner id is logged as a failed m_hBitMap check while the dialog still works.
    EXPECT_NE(std::string::npos, Log().find("ZORVLOG_CHECK_ERROR(m_hBitMap)"));
}

TEST_F(DialogTest, EscapeEndsTheDialogAsExit)
{
    Script("send never reached\n");
    WinForm form;
    ASSERT_TRUE(form.Init(App(), 130, "/tmp/x/c.dmp", nullptr));
    // Escape ends the dialog before the script's send is reached, giving the Exit result and no
    // remark.
    EXPECT_EQ(WinFormCancel, ShowForm(form, [](QDialog* d) {
                  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                  QApplication::sendEvent(d, &escape);
              }));
    EXPECT_EQ("", form.m_strRemark);
}

TEST_F(DialogTest, CannotBeShownWithoutInstanceOrAnyoneToAnswer)
{
    WinForm missing;
    // A null application makes Init return 0 and log the hInstance check.
    EXPECT_EQ(0, missing.Init(nullptr, 130, "/tmp/c.dmp", nullptr));
    EXPECT_NE(std::string::npos, Log().find("ZORVLOG_PROCESS_ERROR(hInstance)"));

    WinForm headless;  // offscreen and no script
    ASSERT_TRUE(headless.Init(App(), 130, "/tmp/c.dmp", nullptr));
    // Offscreen with no script there is nobody to answer, and Show returns WinFormError.
    EXPECT_EQ(WinFormError, headless.Show());
}

TEST_F(DialogTest, ViewLinkOpensTheDumpFolderOrWarns)
{
    fs::path bin = root / "bin";
    // A recorder named xdg-open is the only program on PATH, so opening a folder writes its
    // argument to opened.txt.
    WriteRecorder(bin / "xdg-open", root / "opened.txt");
    fs::path dump = root / "crash dir" / "c.dmp";

    support::ScopedEnv path("PATH", bin.c_str());
    Script("view\nexit\n");
    WinForm form;
    ASSERT_TRUE(form.Init(App(), 130, dump.string(), nullptr));
    EXPECT_EQ(WinFormCancel, form.Show());
    ASSERT_TRUE(WaitForFile(root / "opened.txt"));
    // The dump's folder is opened, as one argument, although its name has a space.
    EXPECT_EQ((root / "crash dir").string() + "\n", ReadFile(root / "opened.txt"));

    fs::create_directories(root / "empty");
    // A PATH holding only an empty folder leaves no opener, so the view link ends in a warning in
    // the transcript.
    setenv("PATH", (root / "empty").c_str(), 1);
    Script("view\nexit\n");
    WinForm failing;
    ASSERT_TRUE(failing.Init(App(), 130, dump.string(), nullptr));
    EXPECT_EQ(WinFormCancel, failing.Show());
    EXPECT_NE(std::string::npos, Transcript().find("warning\t错误\t查看报告出错"));
}

TEST_F(DialogTest, ViewLinkSelectsTheDumpInTheSessionFileManager)
{
    // A private D-Bus session with a fake file manager. When a manager is there, the view link
    // asks it to select the dump file instead of running xdg-open.
    platformtest::PrivateBus bus(root.string());
    ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
    platformtest::ScopedSessionBus session(bus.address);
    platformtest::FakeFileManager manager;
    ASSERT_TRUE(manager.start(bus.address, false));
    fs::path bin = root / "bin";
    WriteRecorder(bin / "xdg-open", root / "opened.txt");
    support::ScopedEnv path("PATH", bin.c_str());
    fs::path dump = root / "crash dir" / "c.dmp";

    Script("view\nexit\n");
    WinForm form;
    ASSERT_TRUE(form.Init(App(), 130, dump.string(), nullptr));
    EXPECT_EQ(WinFormCancel, form.Show());
    const auto calls = manager.calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(std::vector<std::string>{platform::fileUri(dump.string())}, calls[0].uris);
    // The file URI percent-encodes the space in "crash dir".
    EXPECT_NE(std::string::npos, calls[0].uris[0].find("/crash%20dir/c.dmp"));
    // Waits 200 ms so that a late xdg-open would have had time to write its record.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(root / "opened.txt"));
    EXPECT_EQ(std::string::npos, Transcript().find("warning"));
}

// A crashed game at root/"my game"/bin, its repair tool two levels up.
class RepairTest : public DialogTest
{
protected:
    FakeDumpServer server;
    Config config;
    Collection* collection = nullptr;
    fs::path tool, record;

    void SetUp() override
    {
        DialogTest::SetUp();
        ASSERT_TRUE(server.Start());
        // Both the game and tool paths contain a space, which the tool's command line has to keep
        // whole.
        fs::path game = root / "my game" / "bin" / "TaviClientX64";
        WriteFile(game, "");
        tool = root / "my game" / "Patchwell.exe";
        record = root / "tool-args.txt";
        WriteRecorder(tool, record);
        config.SetDefaultUrls();
        // Only the dump-type URL points at the fake server; it is the one QuerySolution posts to.
        config.m_strDumpTypeUrl = server.Url("/dump_api/get_dump_type");
        config.m_strProject = "TAVI";
        config.m_strRestartProgram = game.string();
        collection = Crashed("tavi", "taviclientx64.exe");
        // Default answer: status 200 with crash type 3.
        Reply(200, "3");
    }

    void TearDown() override
    {
        server.Stop();
        DialogTest::TearDown();
    }

    void Reply(int status, const std::string& body)
    {
        FakeDumpServer::Reply reply;
        reply.status = status;
        reply.body = body;
        server.SetReply(reply);
    }

    static Collection* Crashed(const std::string& project, const std::string& process)
    {
        // The shared collector is reset here, then filled with what QuerySolution reads.
        Collection* c = GetCollection(project);
        c->m_CrashReporter = CrashReporter();
        c->m_strCrashProcessName = process;
        Exception& e = c->m_CrashReporter.m_Exception;
        e.DumpKey = "KEY9";
        e.ExceptionTime = 1700000000;
        e.TimeToFailure = 600;
        // The crash module is named "Engine.DLL" while the list holds "engine.dll", so its version
        // is found by file name regardless of case. It is second in the list, after another
        // module.
        e.ExceptionModuleName = "Engine.DLL";
        Module other, crashed;
        other.FullPath = "C:\\game\\other.dll";
        other.FileVersion = "9.9.9.9";
        crashed.FullPath = "C:\\game\\engine.dll";
        crashed.FileVersion = "1.2.3.4";
        c->m_CrashReporter.m_vecModules = {other, crashed};
        return c;
    }

    // The command line the tool should get: the tool path, "-crash" and one quoted field
    // type=(k=key,m=module,v=version,t=crash time,r=TimeToFailure).
    std::string Expected(int type, const std::string& version)
    {
        return tool.string() + " -crash \"" + std::to_string(type) + "=(k=KEY9,m=Engine.DLL,v=" + version +
               ",t=1700000000,r=600)\"";
    }
};

TEST_F(RepairTest, RepairableCrashBuildsTheToolCommandLine)
{
    CrashRepair repair(*collection, config);
    ASSERT_EQ(1, repair.QuerySolution());
    // m_bAvailable is set when a repairable type comes back.
    EXPECT_EQ(1, repair.m_bAvailable);
    EXPECT_EQ(Expected(3, "1.2.3.4"), Utf16ToUtf8(repair.m_strCommandLine));
    auto requests = server.Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("/dump_api/get_dump_type", requests[0].path);
    // The dump key travels as the form field dump_key.
    ASSERT_TRUE(requests[0].Find("dump_key"));
    EXPECT_EQ("KEY9", requests[0].Find("dump_key")->data);
    // The last field of a request without a file carries the extra line end.
    EXPECT_EQ("TAVI\r\n", requests[0].Find("project")->data);
    std::string log = Log();
    // The check that the tool exists is logged with its path.
    EXPECT_NE(std::string::npos, log.find("[QuerySolution] " + tool.string() + " is exist!"));
    EXPECT_NE(std::string::npos, log.find("[QuerySolution] CrashType=3, DumpKey=KEY9  Module=Engine.DLL,1.2.3.4"));

    // The tool gets the path whole, though its folder has a space.
    ASSERT_EQ(1, repair.StartRepair());
    ASSERT_TRUE(WaitForFile(record));
    // The recorder shows two arguments, so the quoted field arrived as one.
    EXPECT_EQ("-crash\n3=(k=KEY9,m=Engine.DLL,v=1.2.3.4,t=1700000000,r=600)\n", ReadFile(record));
}

TEST_F(RepairTest, NoRepairWithoutAKnownCrashType)
{
    struct Case
    {
        const char* name;
        int status;
        const char* body;
        const char* logged;
    };
    // Type 0, a body that is no number and an empty body all count as not repairable. Only the
    // HTTP 500 is logged, from SendDumpSolution.
    const Case cases[] = {
        {"type 0", 200, "0", nullptr},
        {"not a number", 200, "abc", nullptr},
        {"empty reply", 200, "", nullptr},
        {"server error", 500, "3", "in SendDumpSolution"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reply(c.status, c.body);
        CrashRepair repair(*collection, config);
        // Set to 1 first so that the test sees QuerySolution clear it.
        repair.m_bAvailable = 1;
        EXPECT_EQ(0, repair.QuerySolution());
        EXPECT_EQ(0, repair.m_bAvailable);
        EXPECT_EQ(0, repair.m_nCrashType);
        if (c.logged) {
            EXPECT_NE(std::string::npos, Log().find(c.logged));
        }
    }
}

TEST_F(RepairTest, OnlyTheProductsClientWithItsToolIsAsked)
{
    // Only the client process qualifies: the launcher fails the bRetCode check.
    CrashRepair otherProcess(*Crashed("TAVI", "TaviLauncher.exe"), config);
    EXPECT_EQ(0, otherProcess.QuerySolution());
    EXPECT_NE(std::string::npos, Log().find("ZORVLOG_PROCESS_ERROR(bRetCode) at line"));
    EXPECT_NE(std::string::npos, Log().find("in CrashRepair::QuerySolution"));

    // A PLM crash of the same client process is not queried either.
    CrashRepair otherProject(*Crashed("PLM", "TaviClientX64.exe"), config);
    EXPECT_EQ(0, otherProject.QuerySolution());

    fs::remove(tool);
    std::string before = Log();
    CrashRepair noTool(*Crashed("TAVI", "TaviClientX64.exe"), config);
    EXPECT_EQ(0, noTool.QuerySolution());
    // A missing tool makes QuerySolution return 0 without any log line.
    EXPECT_EQ(before, Log()) << "a missing tool is not logged";
    // None of the three cases reached the server.
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(RepairTest, ModuleMissingFromTheListReadsAsZeroVersion)
{
    // Dropping the crashed module leaves its version unknown, and it is written as "0.0.0".
    collection->m_CrashReporter.m_vecModules.resize(1);
    CrashRepair repair(*collection, config);
    ASSERT_EQ(1, repair.QuerySolution());
    EXPECT_EQ(Expected(3, "0.0.0"), Utf16ToUtf8(repair.m_strCommandLine));
}

TEST_F(RepairTest, DialogLinkStartsTheToolOrWarns)
{
    CrashRepair repair(*collection, config);
    ASSERT_EQ(1, repair.QuerySolution());

    Script("fix\nsend\n");
    WinForm form;
    // Passing a repair whose query found a solution shows the repair link.
    ASSERT_TRUE(form.Init(App(), 130, "/tmp/c.dmp", &repair));
    EXPECT_EQ(WinFormSend, ShowForm(form, [](QDialog* d) {
                  EXPECT_TRUE(d->findChild<QWidget*>("fixErrorLink")->isVisible());
              }));
    // Clicking the link marks it used and runs the tool, as its record file shows.
    EXPECT_EQ(1, form.m_bRepairLinkUsed);
    ASSERT_TRUE(WaitForFile(record));

    // With the tool removed the click still counts, and a warning appears in the transcript.
    fs::remove(tool);
    Script("fix\nexit\n");
    WinForm failing;
    ASSERT_TRUE(failing.Init(App(), 130, "/tmp/c.dmp", &repair));
    EXPECT_EQ(WinFormCancel, failing.Show());
    EXPECT_EQ(1, failing.m_bRepairLinkUsed);
    EXPECT_NE(std::string::npos, Transcript().find("warning\t错误\t查看修复方案出错"));
}

TEST(CommandLineSplit, QuotesGroupAndBackslashesEscapeQuotes)
{
    // Quotes group words, and runs of spaces and tabs split them. "" yields an empty argument and
    // \" yields a quote. Backslashes not before a quote stay as they are; two before a quote
    // become one and the quote ends the group. An empty line yields no arguments.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"tool -crash \"3=(k=a b,m=c)\"", {"tool", "-crash", "3=(k=a b,m=c)"}},
        {"  a\t\tb  ", {"a", "b"}},
        {"\"\" x", {"", "x"}},
        {"a\\\"b c\\\\d", {"a\"b", "c\\\\d"}},
        {"\"x\\\\\" y", {"x\\", "y"}},
        {"", {}},
    };
    for (auto& c : cases) EXPECT_EQ(c.second, faultsend::SplitCommandLine(c.first)) << c.first;
}

}  // namespace

// Every project's banner carries the product artwork over the project's own
// colour band: the mark looks the same on each, the band's far end does not.
TEST(WinFormBannerTest, ArtworkOverTheProjectColour)
{
    App();
    // 130 and 156 are the banner ids the Tavi collector gives the zhcn and vivn lines.
    auto first = WinForm::LoadBanner(130);
    auto second = WinForm::LoadBanner(156);
    ASSERT_TRUE(first && second);
    const QImage a = first->toImage();
    const QImage b = second->toImage();
    EXPECT_EQ(a.pixel(40, 20), b.pixel(40, 20));  // inside the mark
    EXPECT_NE(a.pixel(440, 4), b.pixel(440, 4));  // the project's colour
    // The artwork pixel differs from the band pixel, so the comparisons above are not between two
    // band pixels.
    EXPECT_NE(a.pixel(40, 20), a.pixel(440, 4));
}
