// Renders every window and dialog of the launcher in English and Chinese
// into PNG files and checks each (see screen_checks.h). The service is a
// loopback fake answering with plausible data. Exit status: the number of
// failed checks (0 when all hold).
#include "application.h"
#include "component/inimanager.h"
#include "component/payloadcipher.h"
#include "network/apiendpoint.h"
#include "network/apitls.h"
#include "ui/agreementdlg.h"
#include "ui/alerts/gamebalancealertdlg.h"
#include "ui/alerts/gametimealertdlg.h"
#include "ui/feedbackdlg.h"
#include "ui/launchingprogressdlg.h"
#include "ui/launchwaitingwnd.h"
#include "ui/loginwnd.h"
#include "ui/mainwnd/closebehaviordlg.h"
#include "ui/mainwnd/mainwnd.h"
#include "ui/mainwnd/paymentdlg.h"
#include "ui/msgbox.h"
#include "ui/networkcheckwnd.h"
#include "ui/settings/iniwnd4debug.h"
#include "ui/settings/maininiwnd.h"
#include "ui/systemtrayicon.h"

#include "fakes/FakeHttpsApi.h"
#include "support/settings_folders.h"
#include "support/widget_test_app.h"
#include "screens/screen_checks.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTranslator>

#include <cstring>

#include <memory>

namespace {

// Searches w and all its descendants for a child of type T with that object name; the result is
// null when nothing matches, so the callers that test it can record a failure instead of
// capturing.
template <class T>
T* child(QWidget* w, const char* name)
{
    return w->findChild<T*>(QString::fromLatin1(name));
}

// Top-level windows of a class the launcher opened by itself.
QWidget* openedTopLevel(const char* className)
{
    // The first visible top-level widget whose class is className or inherits from it. Hidden
    // windows are skipped, so a window closed earlier but not yet deleted is not taken by mistake.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->inherits(className) && w->isVisible())
            return w;
    }
    return nullptr;
}

// Each window lives in its own block, so it is destroyed before the next one is built. Each fake
// reply is set before the window that sends the matching request is created or clicked.
void renderAll(screens::ScreenSession& s, fakes::FakeHttpsApi& api)
{
    {
        LoginWnd login;
        login.show();
        child<QLineEdit>(&login, "lineEdit_name")->setText("alice");
        s.capture(&login, "signin");
        // A sign-in the service cannot answer: the error line under the boxes.
        api.setReply("/login", fakes::HttpReply{500, "{}", "application/json", false});
        child<QLineEdit>(&login, "lineEdit_pwd")->setText("secret");
        child<QPushButton>(&login, "pushButton_signin")->click();
        QLabel* error = child<QLabel>(&login, "label_signin_err");
        // The capture runs whether or not the label filled in time, so a timeout shows as a shot
        // with no error line.
        spinUntil([error] { return error && !error->text().isEmpty(); }, 5000);
        s.capture(&login, "signin_error");
    }
    {
        // The fake answers /user/queryCoin with coin 120 (set in main), so a label reading "120"
        // means the balance reply has arrived and been shown.
        MainWnd main("tok-1", "alice", "pw", "2001");
        main.show();
        // The balance reply fills its label.
        spinUntil([&main] {
            for (QLabel* label : main.findChildren<QLabel*>()) {
                if (label->text() == "120")
                    return true;
            }
            return false;
        },
                  5000);
        s.capture(&main, "main");
        // The main menu as the menu button opens it, below the button.
        auto* menuButton = child<QPushButton>(&main, "pushButton_menu");
        // The menu opens at the button's bottom-left corner, mapped to global coordinates.
        // checkInside then tests the open menu against the window's background widget.
        if (QMenu* menu = menuButton ? menuButton->menu() : nullptr) {
            menu->popup(menuButton->mapToGlobal(QPoint(0, menuButton->height())));
            screens::settle();
            s.capture(menu, "main_menu");
            s.checkInside(menu, child<QWidget>(&main, "widget_bg"), "main_menu");
            menu->hide();
        } else {
            s.failures << "nimbra main_menu: the main window has no menu button with a menu";
        }
        // The queue window is looked up by class among the top-level windows, because the main
        // window gives no handle to it here.
        main.onShowQueueDlg(5);
        if (QWidget* queue = openedTopLevel("LaunchWaitingWnd"))
            s.capture(queue, "queue");
        else
            s.failures << "nimbra queue: the main window opened no queue window";
        s.capture(&main, "main_queuing");
        main.onCloseQueueDlg();
        // The dialog is opened at 0, then two value updates with the same label take it to 40
        // before the shot.
        main.showLaunchProgress(0);
        emit main.sigUpdateProgressVal(MainWnd::tr("Starting game"), 0);
        emit main.sigUpdateProgressVal(MainWnd::tr("Starting game"), 40);
        if (QWidget* progress = openedTopLevel("LaunchingProgressDlg")) {
            screens::settle(600);
            s.capture(progress, "progress");
        } else {
            s.failures << "nimbra progress: the main window opened no progress window";
        }
        main.onCloseProgressDlg();
    }
    {
        // Set before the settings window is built, so the debug navigation button can be shown.
        // Buttons that are missing or hidden are skipped, so only pages the player can reach get a
        // shot.
        IniManager::CommInstance()->setValue("debug/visible", true);
        MainIniWnd settings;
        settings.show();
        screens::settle();
        s.capture(&settings, "settings_system");
        // The game page's button stays hidden: the player never sees that page.
        for (const char* page : {"pushButton_nav_debug"}) {
            auto* nav = child<QPushButton>(&settings, page);
            if (!nav || nav->isHidden())
                continue;
            nav->click();
            // The shot's name drops the "pushButton_nav_" prefix, so "pushButton_nav_debug" is
            // saved as "settings_debug".
            s.capture(&settings, QString("settings_") + (page + strlen("pushButton_nav_")));
        }
    }
    {
        // Taken once its bandwidth request has been answered (the request
        // deletes itself then), so both languages show the same page.
        NetworkCheckWnd check("alice", "tok-1", false, nullptr);
        check.show();
        auto* stack = child<QStackedWidget>(&check, "stackedWidget");
        // Without a stack the wait ends at once; with one, it ends when the current page is no
        // longer page_progress.
        spinUntil([stack] { return !stack || stack->currentWidget()->objectName() != "page_progress"; }, 5000);
        s.capture(&check, "network_check");
    }
    {
        // Four products, 1 to 4, none flagged as deleted. The order replies carry a payment link
        // and an unpaid status, so a click on pay leads to the QR code page.
        QJsonArray list;
        for (const char* id : {"1", "2", "3", "4"})
            list.append(QJsonObject{{"productId", id}, {"deleteFlag", 0}});
        api.setEncryptedReply("/order/listProduct", 0, list);
        api.setEncryptedReply("/order/newCreateOrder", 0,
                              QJsonObject{{"attach", "https://pay.example/qr?o=EXT1&amount=2000"},
                                          {"externalOrderId", "EXT1"},
                                          {"subOrderId", "SUB1"}});
        api.setEncryptedReply("/order/queryOrder", 0, QJsonObject{{"payStatus", 0}});
        PaymentDlg pay("alice", "tok-1");
        pay.show();
        // The condition is never true, so this is a plain wait of 400 that lets the product list
        // reply arrive before the shot.
        spinUntil([] { return false; }, 400);
        s.capture(&pay, "payment");
        if (auto* button = child<QPushButton>(&pay, "pushButton_pay"))
            button->click();
        QLabel* qr = child<QLabel>(&pay, "label_qr_code_content");
        spinUntil([qr] { return qr && qr->isVisible(); }, 5000);
        s.capture(&pay, "payment_qr");
    }
    {
        // Two products sold out: their tiles must read as unavailable.
        QJsonArray list;
        for (const char* id : {"2", "4"})
            list.append(QJsonObject{{"productId", id}, {"deleteFlag", 0}});
        // This reply replaces the four-product list for this second dialog only.
        api.setEncryptedReply("/order/listProduct", 0, list);
        PaymentDlg pay("alice", "tok-1");
        pay.show();
        spinUntil([] { return false; }, 400);
        s.capture(&pay, "payment_sold_out");
    }
    {
        FeedbackDlg feedback("alice", "tok-1");
        s.capture(&feedback, "feedback");
    }
    {
        GameBalanceAlertDlg balance;
        balance.setMessage(MainWnd::tr("Sorry, the cloud point is run out."));
        s.capture(&balance, "alert_balance");
    }
    {
        GameTimeAlertDlg time;
        time.setMessage(MainWnd::tr("Coming soon"));
        s.capture(&time, "alert_time");
    }
    // true gives the square box and false the strip, each saved under its own name.
    for (bool square : {true, false}) {
        MsgBox box(square, nullptr);
        box.setText(MainWnd::tr("Sorry, the cloud point is run out."));
        box.setButtonsVisible(true, true);
        s.capture(&box, square ? "msgbox_square" : "msgbox_strip");
    }
    {
        // A message long enough to wrap in the strip.
        MsgBox box(false, nullptr);
        box.setText(PaymentDlg::tr("All items are used, thanks!"));
        box.setButtonsVisible(true, false);
        s.capture(&box, "msgbox_used_up");
    }
    {
        SystemTrayIcon tray;
        // When the tray has no context menu, no shot is taken and no failure is recorded.
        if (QMenu* menu = tray.contextMenu()) {
            menu->popup(QPoint(200, 200));
            s.capture(menu, "tray_menu");
            menu->hide();
        }
    }
    {
        CloseBehaviorDlg close;
        s.capture(&close, "close_behaviour");
    }
    {
        EUADlg agreement;
        s.capture(&agreement, "agreement");
    }
}

}  // namespace

// Setup order: the app and its translators come first, then private settings folders that point
// the server at loopback, then the fake service. Both language passes run against that same setup.
int main(int argc, char** argv)
{
    const QString out = screens::outputFolder(argc, argv);
    Application& app = *screens::offscreenApp<Application>(argc, argv);
    // Set up as the launcher sets itself up: its style sheet, font and
    // translations (Chinese, always).
    initLauncherResources();
    InitApp(app);
    // These are the translators InitApp installed as children of the app; each pass switches among
    // them by language.
    const QList<QTranslator*> own = app.findChildren<QTranslator*>();
    widgetTestApp();
    QTemporaryDir dir;
    SettingsFolders folders;
    folders.enter(dir.path());
    QSettings* comm = IniManager::CommInstance();
    comm->setValue("sys/serverip", "127.0.0.1");
    comm->setValue("sys/serverip_ws", "127.0.0.1");
    comm->setValue("debug/speedtest", false);
    IniManager::SetupUserInstance("u2001", false);

    // The fake ciphers its encrypted replies with encryptString, the same function the launcher
    // uses. Trusting its certificate and setting its port makes ApiEndpoint reach it over TLS.
    fakes::FakeHttpsApi api{&encryptString};
    if (!api.start()) {
        std::fprintf(stderr, "the service fake could not start\n");
        return 1;
    }
    ApiTls::setTrustedCertificates({api.tlsCertificate()});
    ApiEndpoint::instance().setPortForTesting(api.port());
    // These replies are set once and serve both passes: an empty server notice and a balance of
    // 120.
    api.setApiReply("/data/serverNotice", 0, QJsonObject{{"content", ""}});
    api.setEncryptedReply("/user/queryCoin", 0, QJsonObject{{"coin", 120}});

    screens::TextTable english;
    int failed = 0;
    for (const char* lang : {"en", "zh"}) {
        screens::useTranslators(own, lang);
        // Both passes share one english table through their sessions.
        screens::ScreenSession session(out, "nimbra", lang, &english);
        // Buttons whose action the windows name in words: leaving the queue,
        // the alerts' buy, confirm and close-notice buttons, the feedback
        // dialog's close and submit.
        session.wordButtons = {
            {"queue", {"pushButton_cancel"}},
            {"alert_balance", {"pushButton_l", "pushButton_r"}},
            {"alert_time", {"pushButton_order", "pushButton_close"}},
            {"feedback", {"pushButton_close", "pushButton_submit"}},
        };
        renderAll(session, api);
        // report returns a count of failures; main exits with 1 when any pass had one and with 0
        // otherwise.
        failed += session.report();
    }

    // The user settings created by SetupUserInstance are deleted and the pointer is cleared.
    // Emptying the trusted certificates and leaving the folders then undoes the rest of the setup.
    delete IniManager::UserInstance;
    IniManager::UserInstance = nullptr;
    ApiTls::setTrustedCertificates({});
    folders.leave();
    return failed > 0 ? 1 : 0;
}
