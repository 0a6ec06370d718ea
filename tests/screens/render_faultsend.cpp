// Renders the crash sender's report dialog in English and Chinese into PNG
// files and checks it (see screen_checks.h). Exit status 1 on a failure.
#include "WinForm.h"
#include "ZorvLog.h"
#include "platform/DialogScript.h"
#include "platform/MessageBox.h"

#include "screens/screen_checks.h"

#include <QDialog>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    const QString out = screens::outputFolder(argc, argv);
    QTemporaryDir home;
    QApplication& app = *screens::offscreenApp<QApplication>(argc, argv);
    // Set up as the program sets up its application.
    faultsend::ApplyLook(app);
    ZorvLogSetting setting = {};
    std::snprintf(setting.szRoot, sizeof(setting.szRoot), "%s", qPrintable(home.path() + "/logs"));
    std::snprintf(setting.szName, sizeof(setting.szName), "%s", "faultsend");
    setting.nOptions = ZORVLOG_OPTION_FILE;
    setting.nMaxLine = 1000;
    ZorvLog_Init(setting);
    // Without a display the dialog only comes up under a script; this one
    // leaves it with "exit" once it has been taken.
    const QString script = home.path() + "/script.txt";
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly) || file.write("exit\nexit\n") < 0)
        return 1;
    file.close();
    faultsend::UseDialogScript(script.toStdString(), "");

    screens::TextTable english;
    int failed = 0;
    for (const char* lang : {"en", "zh"}) {
        // The dialog picks its language from the locale.
        QLocale::setDefault(QString(lang) == "zh" ? QLocale(QLocale::Chinese, QLocale::China) : QLocale::c());
        screens::ScreenSession session(out, "faultsend", lang, &english);
        WinForm form;
        if (!form.Init(&app, 130, (home.path() + "/x/c.dmp").toStdString(), nullptr)) {
            session.failures << "faultsend: the dialog could not be set up";
        } else {
            QTimer::singleShot(0, [&session] {
                auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                if (!dialog) {
                    session.failures << "faultsend: no dialog came up";
                    return;
                }
                session.capture(dialog, "dialog", false);
            });
            form.Show();
        }
        form.ReleaseResources();
        failed += session.report();
    }
    QLocale::setDefault(QLocale::c());
    faultsend::UseDialogScript("", "");
    ZorvLog_Close();
    return failed > 0 ? 1 : 0;
}
