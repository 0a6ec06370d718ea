// Renders the installer's windows (start page, folder chooser, agreement,
// progress page, finish page and the failed install's page, message box, the
// uninstaller's messages) in English and Chinese into PNG files and
// checks each (see screen_checks.h). Exit status 1 when a check failed.
#include "installerapp.h"
#include "installhelper.h"
#include "mainwindow.h"
#include "setupwindows.h"
#include "statewait.h"
#include "uninstaller.h"

#include "screens/screen_checks.h"

#include <QDir>
#include <QFileDialog>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTranslator>

#include <cstdlib>
#include <memory>

// Resource registration cannot be spelled inside a namespace.
static void registerTranslation()
{
    Q_INIT_RESOURCE(zh_CN_i18n);
}

namespace {

void renderAll(screens::ScreenSession& s)
{
    MainWindow main;
    main.show();
    s.capture(&main, "main");
    {
        // The folder chooser as the path button opens it, at the parent of
        // the proposed folder. Its lists show the machine's folders, which
        // no check of the window's own texts can judge: it is saved for the
        // eye and checked for being drawn at all.
        std::unique_ptr<QFileDialog> chooser(main.makeFolderChooser(QDir::homePath() + "/Games/Nimbra/"));
        chooser->show();
        screens::settle();
        s.captureImage(chooser->grab().toImage(), "chooser");
    }
    {
        AgreementsDlg agreement(&main);
        s.capture(&agreement, "agreement");
    }
    // The later pages as the window puts them on its stack during an install.
    auto* stack = main.findChild<QStackedWidget*>("stackedWidget");
    if (!stack) {
        s.failures << "installer: the window has no page stack";
        return;
    }
    auto* progress = new ProgressWnd;
    stack->addWidget(progress);
    stack->setCurrentWidget(progress);
    progress->updatePercentValue(0.45);
    screens::settle(600);
    s.capture(&main, "progress");
    auto* finished = new FinishedWnd;
    stack->addWidget(finished);
    stack->setCurrentWidget(finished);
    s.capture(&main, "finish");
    finished->showOutcome(InstallHelper::tr("The files could not be copied into the install folder."));
    s.capture(&main, "finish-failed");
    finished->showOutcome(
        InstallHelper::tr("Another install or uninstall is working in this folder. Try again when it has finished."));
    s.capture(&main, "finish-folder-in-use");
    {
        MsgBox4Setup box(false);
        box.setText(MainWindow::tr("Nimbra is not installed, are you sure to quit?"));
        s.capture(&box, "msgbox");
    }
    {
        // A second Installer of the same account.
        MsgBox4Setup box(false);
        box.setText(MainWindow::tr("The Installer is already running."));
        box.setButtonTexts(MainWindow::tr("Okay"), QString());
        s.capture(&box, "second-installer");
    }
    {
        // A run that waits for another install or uninstall of the account.
        std::unique_ptr<MsgBox4Setup> box(InstallStateWait::makeBox());
        s.capture(box.get(), "waiting-for-another-run");
    }
    {
        // The uninstaller's question before it removes anything.
        MsgBox4Setup box(false);
        box.setText(Uninstaller::tr("Are you sure you want to uninstall Nimbra?"));
        box.setButtonTexts(Uninstaller::tr("Uninstall"), Uninstaller::tr("Cancel"));
        box.okButton()->setProperty("kind", "danger");
        s.capture(&box, "uninstall");
    }
    {
        MsgBox4Setup box(false);
        box.setText(Uninstaller::tr("Nimbra is running. Quit it and uninstall?"));
        box.setButtonTexts(Uninstaller::tr("Quit Nimbra"), Uninstaller::tr("Cancel"));
        s.capture(&box, "uninstall-running");
    }
    {
        MsgBox4Setup box(false);
        box.setText(Uninstaller::tr("Nimbra is being installed in this folder. Nothing was removed; try again when "
                                    "the install has finished."));
        box.setButtonTexts(Uninstaller::tr("Okay"), QString());
        s.capture(&box, "uninstall-while-installing");
    }
    {
        // The longest last words: the player's files kept, and files an
        // interrupted install had set aside.
        MsgBox4Setup box(false);
        box.setText(Uninstaller::tr("Nimbra has been uninstalled.") + "\n" +
                    Uninstaller::tr("Your own files in %1 were kept.").arg("/home/player/Games/Nimbra") + "\n" +
                    Uninstaller::tr("Files that an interrupted install had replaced were kept in %1.")
                        .arg("/home/player/Games/Nimbra/.nimbra-install-Lg34Cy"));
        box.setButtonTexts(Uninstaller::tr("Okay"), QString());
        s.capture(&box, "uninstalled");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const QString out = screens::outputFolder(argc, argv);
    // Settings and logs go to a private home.
    QTemporaryDir home;
    for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
        qputenv(var, home.path().toUtf8());
    // Folders for the chooser to show.
    for (const char* folder : {"/Games/Nimbra", "/Documents", "/Downloads"})
        QDir().mkpath(home.path() + folder);
    QApplication& app = *screens::offscreenApp<QApplication>(argc, argv);
    // Set up as the installer sets itself up; it always loads Chinese.
    registerTranslation();
    initInstallerApp();
    const QList<QTranslator*> own = app.findChildren<QTranslator*>();

    screens::TextTable english;
    int failed = 0;
    for (const char* lang : {"en", "zh"}) {
        screens::useTranslators(own, lang);
        screens::ScreenSession session(out, "installer", lang, &english);
        // The install button starts the install: it says so in words.
        session.wordButtons = {{"main", {"pushButton_install"}}};
        renderAll(session);
        failed += session.report();
    }
    return failed > 0 ? 1 : 0;
}
