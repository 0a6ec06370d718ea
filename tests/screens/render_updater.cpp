// Renders the updater's window (progress and error page) into PNG files
// and checks each (see screen_checks.h). The updater speaks Chinese only;
// both language passes show the same texts. Exit status 1 on a failure.
#include "cmain.h"
#include "mainwnd.h"

#include "screens/screen_checks.h"

#include <QTemporaryDir>

#include <cstdlib>

int main(int argc, char** argv)
{
    const QString out = screens::outputFolder(argc, argv);
    QTemporaryDir home;
    for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "TMPDIR"})
        qputenv(var, home.path().toUtf8());
    screens::offscreenApp<QApplication>(argc, argv);
    initUpdaterApp();

    screens::TextTable english;
    int failed = 0;
    for (const char* lang : {"en", "zh"}) {
        screens::ScreenSession session(out, "updater", lang, &english);
        {
            MainWnd wnd;
            // Part way through the download, as the worker reports it.
            wnd.onProgressDlStart(48LL << 20);
            wnd.onProgressDl(20LL << 20, QString::fromUtf8("正在下载"));
            session.capture(&wnd, "progress");
            wnd.onWorkerErr(QString::fromUtf8("下载文件时出现错误。"), "https://update.example/files/Nimbra.7z");
            session.capture(&wnd, "error");
        }
        failed += session.report();
    }
    return failed > 0 ? 1 : 0;
}
