// faultsend: sends a crash report and its dump to the dump server, after
// collecting what the crashed product knows, and hands known crashes to
// the repair tool. Runs once, on one thread, and deletes the report and the
// dump before it ends, unless the dump could not be uploaded.
#include "Collection.h"
#include "Config.h"
#include "CrashRepair.h"
#include "Helpers.h"
#include "Upload.h"
#include "WinForm.h"
#include "ZorvLog.h"
#include "platform/DialogScript.h"
#include "platform/MessageBox.h"
#include "platform/ProcessLauncher.h"

#include "linux/fileversion.h"
#include "linux/proclist.h"

#include <QApplication>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

NC_EMBED_FILE_VERSION(1, 0, 0, 1);

namespace {

// What the end of the run needs, whichever step it ended at.
struct RunState
{
    Config config;
    Collection* pCollection = nullptr;
    std::unique_ptr<QApplication> pApp;
    WinForm form;
    // The dump upload was tried and the server did not take it.
    bool bCrashNotSent = false;
    int argc = 0;
    char** argv = nullptr;
};

}  // namespace

// Functions stay out of the unnamed namespace so their log lines carry
// their plain names.

static int EnumProcessMemoryInfo()
{
    ZorvLog_Printf(6, "-----Process memory info-----");
    ZorvLog_Printf(6, "PID\tEXE\tWorkingSetSize(MB)\tPagefileUsage(MB)");
    std::vector<platform::ProcessInfo> vecAll;
    const void* const INVALID_HANDLE_VALUE = nullptr;
    const void* hProcessSnap = platform::listProcesses(&vecAll) ? &vecAll : INVALID_HANDLE_VALUE;
    ZORVLOG_PROCESS_ERROR(hProcessSnap != INVALID_HANDLE_VALUE);
    // Only the processes whose program can be read can be queried, and only
    // the user's own belong in a report that holds nothing private: other
    // accounts' programs are theirs to keep.
    const unsigned nUser = (unsigned)getuid();
    std::vector<platform::ProcessInfo> vecProcesses;
    for (const platform::ProcessInfo& entry : vecAll)
        if (!entry.exePath.empty() && entry.uid == nUser) vecProcesses.push_back(entry);
    int bRetCode = !vecProcesses.empty();
    ZORVLOG_PROCESS_ERROR(bRetCode);
    for (const platform::ProcessInfo& entry : vecProcesses)
        ZorvLog_Printf(6, "%u\t%s\t%u\t%u", (unsigned)entry.pid, platform::fileNameOf(entry.exePath).c_str(),
                       (unsigned)(entry.residentBytes >> 20), (unsigned)(entry.dataBytes >> 20));
    ZorvLog_Printf(6, "-----End-----");
    return 1;
}

// The Qt application the dialog and the boxes need; none when nobody could
// see or answer them (a headless machine without a dialog script).
static QApplication* MakeApplication(RunState& state)
{
    if (!faultsend::HaveInteractiveDisplay()) {
        if (!faultsend::DialogScriptActive()) return nullptr;
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    state.pApp.reset(new QApplication(state.argc, state.argv));
    faultsend::ApplyLook(*state.pApp);
    return state.pApp.get();
}

static std::string RealFolderOf(const std::string& strPath)
{
    std::string strFolder = PathFolder(PathAbsolute(strPath));
    char szReal[PATH_MAX];
    return !strFolder.empty() && realpath(strFolder.c_str(), szReal) ? std::string(szReal) : std::string();
}

// The dump is removed only where the crash dumper puts it, beside the
// report: a report must not be able to name other files for deletion.
static void DeleteDumpFile(const std::string& strDumpFile, const std::string& strReportFile)
{
    if (strDumpFile.empty()) return;
    const std::string strDumpFolder = RealFolderOf(strDumpFile);
    if (strDumpFolder.empty() || strDumpFolder != RealFolderOf(strReportFile)) {
        ZorvLog_Printf(6, "[main] %s is not beside the crash report, not deleted", strDumpFile.c_str());
        return;
    }
    struct stat st;
    if (lstat(strDumpFile.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) unlink(strDumpFile.c_str());
}

static std::string RawCommandLine(int argc, char* argv[])
{
    std::string strLine;
    for (int i = 0; i < argc; ++i) {
        if (i) strLine += ' ';
        strLine += argv[i];
    }
    return strLine;
}

// The run order; 1 for a normal end or an orderly stop, 0 for a fatal step.
static int WinMain(RunState& state, int argc, char* argv[])
{
    ZorvLogSetting setting = {};
    snprintf(setting.szRoot, sizeof(setting.szRoot), "%s", "logs");
    snprintf(setting.szName, sizeof(setting.szName), "%s", "faultsend");
    setting.nOptions = ZORVLOG_OPTION_FILE | ZORVLOG_OPTION_STDERR;
    setting.nMaxLine = 160000;
    int nRetCode = ZorvLog_Init(setting);
    ZORVLOG_PROCESS_ERROR(nRetCode);
    // A command line that cannot be used gets the usage on the terminal,
    // not the log's lines about it.
    ZorvLog_HoldEcho();

    ZorvLog_Printf(7, "cmd\t%s\n", RawCommandLine(argc, argv).c_str());

    Config& faultsendConfig = state.config;
    faultsendConfig.SetDefaultUrls();
    nRetCode = faultsendConfig.Init(argc, argv);
    if (!faultsendConfig.m_strCrashReportFile.empty()) ZorvLog_ReleaseEcho(true);
    ZORVLOG_PROCESS_ERROR(nRetCode);

    Collection* pCollection = GetCollection(faultsendConfig.m_strProject);
    state.pCollection = pCollection;
    ZORVLOG_PROCESS_ERROR(pCollection);

    nRetCode = pCollection->Init(faultsendConfig.m_strCrashReportFile, faultsendConfig.m_bProjectGiven);
    ZORVLOG_PROCESS_ERROR(nRetCode);

    if (faultsendConfig.m_bSendActiveMachine) SendActiveMachine(*pCollection, faultsendConfig);
    if (faultsendConfig.m_bSendSession) SendSession(*pCollection, faultsendConfig);

    ZORVLOG_PROCESS_SUCCESS(!faultsendConfig.IsSendDump());

    ZorvLog_Printf(6, "[%s] %s v%s", "WinMain", GetProgramPath().c_str(),
                   platform::readFileVersion(GetProgramPath()).c_str());

    SendDumpInfo(*pCollection, faultsendConfig);

    const bool bBackground = faultsendConfig.m_bBackgroundExecution != 0;
    CrashRepair crashRepair(*pCollection, faultsendConfig);
    WinForm& form = state.form;
    int nDialogResult = WinFormCancel;
    if (!bBackground) {
        if (crashRepair.QuerySolution())
            ZorvLog_Printf(6, "[main] This crash can be fixed.");
        else
            ZorvLog_Printf(6, "[main] There is no solution for this crash.");

        QApplication* hInstance = MakeApplication(state);
        nRetCode = form.Init(hInstance, pCollection->GetProjectImgId(),
                             PathAbsolute(pCollection->m_CrashReporter.m_Exception.DumpFileName), &crashRepair);
        ZORVLOG_PROCESS_ERROR(nRetCode);

        nRetCode = form.Show();
        if (nRetCode == WinFormError)
            ZorvLog_Printf(7, "WinForm Show Fail %s\n", "no display to show the dialog on");
        ZORVLOG_PROCESS_ERROR(nRetCode != WinFormError);
        ZORVLOG_PROCESS_SUCCESS(nRetCode == WinFormCancel && !pCollection->IsForceSend());
        nDialogResult = nRetCode;
    }

    EnumProcessMemoryInfo();

    bool bUploaded = false;
    SendDumpFile(*pCollection, faultsendConfig, bBackground ? std::string() : form.m_strRemark, &bUploaded);
    state.bCrashNotSent = !bUploaded;
    // The player asked for the report to go: say when it did not.
    if (!bUploaded && nDialogResult == WinFormSend)
        faultsend::ShowWarningBox(WinForm::LoadText(128), WinForm::LoadText(103));

    if (!bBackground && crashRepair.m_bAvailable && !form.m_bRepairLinkUsed) {
        if (faultsend::ShowQuestionBox("经分析，本次崩溃已经有了解决方案，点击“确定”查看详情", "客户端问题") ==
            faultsend::BoxOk) {
            if (crashRepair.StartRepair()) {
                ZorvLog_Printf(6, "[main] StartRepair success.");
            } else {
                faultsend::ShowWarningBox("查看修复方案出错!", "错误");
                ZorvLog_Printf(6, "[main] StartRepair failed!");
            }
        } else {
            ZorvLog_Printf(6, "[main] The repair operation has been cancelled!");
        }
    }
    return 1;
}

static void FinishRun(RunState& state)
{
    const Config& config = state.config;
    if (state.bCrashNotSent) {
        // Nothing else holds the crash once these are gone.
        ZorvLog_Printf(6, "[main] The dump was not uploaded, report and dump kept.");
    } else {
        if (state.pCollection)
            DeleteDumpFile(state.pCollection->m_CrashReporter.m_Exception.DumpFileName, config.m_strCrashReportFile);
        if (!config.m_strCrashReportFile.empty()) unlink(config.m_strCrashReportFile.c_str());
    }

    if (state.form.m_hFont && state.form.m_bRestart && !config.m_strRestartProgram.empty()) {
        std::vector<std::string> vecArgs = faultsend::SplitCommandLine(config.m_strRestartCommandLine);
        if (faultsend::StartDetachedProcess(config.m_strRestartProgram, vecArgs) < 0)
            ZorvLog_Printf(6, "Start process error! %s", faultsend::LastSystemErrorText().c_str());
    }
    state.form.ReleaseResources();
    state.pApp.reset();
    ZorvLog_Close();
}

static const char g_szUsage[] =
    "usage: faultsend -f REPORT [-d] [-a] [-m] [-b] [-p PROJECT] [-s SETTINGS] [-r PROGRAM] [-c COMMANDLINE]\n"
    "  Sends a crash report (and with -d its dump) to the dump server.\n"
    "  -f REPORT    the crash report file (required)\n"
    "  -d           dump mode: dump information, dialog, upload, repair offer\n"
    "  -a, -m       send the active-machine record, the session record\n"
    "  -b           background: no dialog\n"
    "  -p PROJECT   project code (else the settings' Project)\n"
    "  -s SETTINGS  settings file (default faultsend.cfg beside the program)\n"
    "  -r PROGRAM, -c COMMANDLINE   program to restart afterwards, and its command line\n";

int main(int argc, char* argv[])
{
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(g_szUsage, stdout);
        return 0;
    }
    RunState state;
    state.argc = argc;
    state.argv = argv;
    int nResult = WinMain(state, argc, argv);
    const bool bNoReport = state.config.m_strCrashReportFile.empty();
    FinishRun(state);
    ZorvLog_ReleaseEcho(!bNoReport);
    if (!nResult && bNoReport) {
        fputs("faultsend: no crash report given (-f REPORT)\n", stderr);
        fputs(g_szUsage, stderr);
    }
    return nResult ? 0 : 1;
}
