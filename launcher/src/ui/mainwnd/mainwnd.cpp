/*
 * The signed-in main window: it builds its form in code, shows the account balance and
 * picture-quality choice, and launches the game through the GameController it owns. The
 * controller's signals are connected directly to slots that open or close the parentless progress
 * dialog and queue window. Those slots also show alerts and hide or restore this window.
 * m_progressDlg and m_queueWnd hold those windows, and creating either one closes the other. Both
 * pointers feed updateUIStatus and isLaunched. Each server request uses its own
 * TcpSocketController, which the reply handler deletes. Switching account or server emits
 * sigSwitchUser, and closing the window deletes it.
 */
#include "ui/mainwnd/mainwnd.h"

#include "component/datacollector.h"
#include "component/inimanager.h"
#include "network/apiendpoint.h"
#include "network/tcpsocketcontroller.h"
#include "platform/osutil.h"
#include "ui/agreementdlg.h"
#include "ui/feedbackdlg.h"
#include "ui/launcherresources.h"
#include "ui/alerts/gamebalancealertdlg.h"
#include "ui/alerts/gametimealertdlg.h"
#include "ui/launchingprogressdlg.h"
#include "ui/launchwaitingwnd.h"
#include "ui/mainwnd/closebehaviordlg.h"
#include "ui/mainwnd/mainwnd_presenter.h"
#include "ui/mainwnd/paymentdlg.h"
#include "ui/msgbox.h"
#include "ui/networkcheckwnd.h"
#include "ui/settings/maininiwnd.h"
#include "ui/settingsbuttonarea.h"
#include "ui/systemtrayicon.h"
#include "ui/widgets/aniprogressbar.h"
#include "ui/widgets/qcheckboxwithlink.h"

#include "linux/qttheme.h"

#include <QAction>
#include <QApplication>
#include <QStyle>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDebug>
#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QUrl>
#include <QVBoxLayout>

// The form, laid out in code; object names are what the style sheet selects.
namespace Ui {
class MainWnd
{
public:
    QVBoxLayout* layoutWnd;
    QWidget* widget_bg;
    QVBoxLayout* layoutBg;
    QWidget* widget_title;
    QHBoxLayout* layoutTitle;
    QPushButton* pushButton_menu;
    QPushButton* pushButton_min;
    QPushButton* pushButton_close;
    QWidget* widget_btm;
    QVBoxLayout* layoutBtm;
    QWidget* widget_info;
    QHBoxLayout* layoutInfo;
    QWidget* widget_info_contents;
    QVBoxLayout* layoutInfoContents;
    QHBoxLayout* layoutBalance;
    QLabel* label_account_balance;
    QLabel* label_account_balance_spacer;
    QLabel* label_account_balance_num;
    QLabel* label_purchase_spacer;
    QPushButton* pushButton_cp_purchase;
    QGridLayout* layoutAccount;
    QLabel* label_account;
    QLabel* label_line_passport;
    QLabel* label_account_user_name;
    QGridLayout* layoutQuestionnaire;
    QPushButton* pushButton_questionnaire;
    QWidget* widget_mid;
    QHBoxLayout* layoutMid;
    QLabel* label_logo;
    QWidget* widget_picture_quality;
    QVBoxLayout* layoutQuality;
    QRadioButton* radioButton_expl;
    QRadioButton* radioButton_film;
    QRadioButton* radioButton_efficiency;
    QWidget* widget_ctrls;
    QVBoxLayout* layoutCtrls;
    QWidget* widget_ctrls_btns;
    QHBoxLayout* layoutCtrlsBtns;
    QPushButton* pushButton_launch_game;
    QGridLayout* layoutIni;
    ::MainWndIniArea* widget_ini;
    QGridLayout* layoutErr;
    QLabel* label_launch_err;

    // Builds the widget tree top-down, from the title row to the info panel to the logo and
    // quality row to the launch controls. connectSlotsByName at the end binds slots named
    // on_<objectName>_<signal>, such as on_pushButton_launch_game_clicked, so renaming a widget in
    // named() silently drops its slot.
    void setupUi(QWidget* w)
    {
        w->setObjectName(QStringLiteral("MainWnd"));
        layoutWnd = new QVBoxLayout(w);
        widget_bg = named(new QWidget(w), "widget_bg");
        layoutWnd->addWidget(widget_bg);
        layoutBg = new QVBoxLayout(widget_bg);

        widget_title = named(new QWidget(widget_bg), "widget_title");
        layoutTitle = new QHBoxLayout(widget_title);
        layoutTitle->addItem(new QSpacerItem(255, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        pushButton_menu = named(new QPushButton(widget_title), "pushButton_menu");
        pushButton_min = named(new QPushButton(widget_title), "pushButton_min");
        pushButton_close = named(new QPushButton(widget_title), "pushButton_close");
        layoutTitle->addWidget(pushButton_menu);
        layoutTitle->addWidget(pushButton_min);
        layoutTitle->addWidget(pushButton_close);
        layoutBg->addWidget(widget_title);

        widget_btm = named(new QWidget(widget_bg), "widget_btm");
        layoutBtm = new QVBoxLayout(widget_btm);
        layoutBg->addWidget(widget_btm);

        widget_info = named(new QWidget(widget_btm), "widget_info");
        layoutInfo = new QHBoxLayout(widget_info);
        layoutInfo->addItem(new QSpacerItem(403, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        widget_info_contents = named(new QWidget(widget_info), "widget_info_contents");
        widget_info_contents->setMinimumWidth(300);
        layoutInfo->addWidget(widget_info_contents);
        layoutInfoContents = new QVBoxLayout(widget_info_contents);

        layoutBalance = new QHBoxLayout();
        layoutBalance->addStretch();
        label_account_balance = named(new QLabel(widget_info_contents), "label_account_balance");
        label_account_balance_spacer = named(new QLabel(widget_info_contents), "label_account_balance_spacer");
        label_account_balance_spacer->setFixedSize(10, 0);
        label_account_balance_num = named(new QLabel(widget_info_contents), "label_account_balance_num");
        label_purchase_spacer = named(new QLabel(widget_info_contents), "label_purchase_spacer");
        label_purchase_spacer->setFixedSize(6, 0);
        pushButton_cp_purchase = named(new QPushButton(widget_info_contents), "pushButton_cp_purchase");
        layoutBalance->addWidget(label_account_balance);
        layoutBalance->addWidget(label_account_balance_spacer);
        layoutBalance->addWidget(label_account_balance_num);
        layoutBalance->addWidget(label_purchase_spacer);
        layoutBalance->addWidget(pushButton_cp_purchase);
        layoutBalance->addStretch();
        layoutInfoContents->addLayout(layoutBalance);

        layoutAccount = new QGridLayout();
        // Expanding spacers in columns 0 and 2, each spanning all three rows, keep the label
        // column centred in the panel.
        layoutAccount->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding), 0, 0, 3, 1);
        // The form's texts belong to the window's translation context.
        label_account = named(new QLabel(QCoreApplication::translate("MainWnd", "Pass:"), widget_info_contents),
                              "label_account");
        label_line_passport = named(new QLabel(widget_info_contents), "label_line_passport");
        label_account_user_name = named(new QLabel(widget_info_contents), "label_account_user_name");
        layoutAccount->addWidget(label_account, 0, 1);
        layoutAccount->addWidget(label_line_passport, 1, 1);
        layoutAccount->addWidget(label_account_user_name, 2, 1);
        layoutAccount->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding), 0, 2, 3, 1);
        layoutInfoContents->addLayout(layoutAccount);

        layoutQuestionnaire = new QGridLayout();
        pushButton_questionnaire = named(new QPushButton(widget_info_contents), "pushButton_questionnaire");
        layoutQuestionnaire->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding), 0, 0);
        layoutQuestionnaire->addWidget(pushButton_questionnaire, 0, 1);
        layoutQuestionnaire->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding), 0, 2);
        layoutInfoContents->addLayout(layoutQuestionnaire);
        layoutBtm->addWidget(widget_info);

        widget_mid = named(new QWidget(widget_btm), "widget_mid");
        layoutMid = new QHBoxLayout(widget_mid);
        label_logo = named(new QLabel(widget_mid), "label_logo");
        label_logo->setFixedSize(245, 122);
        widget_picture_quality = named(new QWidget(widget_mid), "widget_picture_quality");
        widget_picture_quality->setMinimumWidth(50);
        layoutQuality = new QVBoxLayout(widget_picture_quality);
        layoutQuality->addStretch();
        radioButton_expl = named(
            new QRadioButton(QCoreApplication::translate("MainWnd", "Explorer quality"), widget_picture_quality),
            "radioButton_expl");
        radioButton_film = named(
            new QRadioButton(QCoreApplication::translate("MainWnd", "Film quality"), widget_picture_quality),
            "radioButton_film");
        radioButton_efficiency = named(
            new QRadioButton(QCoreApplication::translate("MainWnd", "Efficiency quality"), widget_picture_quality),
            "radioButton_efficiency");
        layoutQuality->addWidget(radioButton_expl);
        layoutQuality->addWidget(radioButton_film);
        layoutQuality->addWidget(radioButton_efficiency);
        layoutQuality->addStretch();
        layoutMid->addWidget(label_logo);
        layoutMid->addWidget(widget_picture_quality);
        layoutBtm->addWidget(widget_mid);

        widget_ctrls = named(new QWidget(widget_btm), "widget_ctrls");
        layoutCtrls = new QVBoxLayout(widget_ctrls);
        widget_ctrls_btns = named(new QWidget(widget_ctrls), "widget_ctrls_btns");
        layoutCtrlsBtns = new QHBoxLayout(widget_ctrls_btns);
        pushButton_launch_game = named(new QPushButton(widget_ctrls_btns), "pushButton_launch_game");
        pushButton_launch_game->setFixedSize(146, 153);
        layoutCtrlsBtns->addWidget(pushButton_launch_game);
        layoutIni = new QGridLayout();
        widget_ini = named(new ::MainWndIniArea(widget_ctrls_btns), "widget_ini");
        layoutIni->addWidget(widget_ini, 0, 0);
        layoutCtrlsBtns->addLayout(layoutIni);
        layoutCtrls->addWidget(widget_ctrls_btns);
        layoutErr = new QGridLayout();
        label_launch_err = named(new QLabel(widget_ctrls), "label_launch_err");
        layoutErr->addWidget(label_launch_err, 0, 0);
        layoutCtrls->addLayout(layoutErr);
        layoutBtm->addWidget(widget_ctrls);

        QMetaObject::connectSlotsByName(w);
    }

private:
    // Sets the object name and returns the same pointer, so a widget can be created, named and
    // stored in one expression.
    template <class W>
    static W* named(W* widget, const char* name)
    {
        widget->setObjectName(QString::fromLatin1(name));
        return widget;
    }
};
}  // namespace Ui

namespace {

// The account portal page the one-time web link leads to.
const char kPortalProfileUrl[] = "https://passport.varrick.com/profile-settings";

}  // namespace

// These statics are shared by every MainWnd of the run: a "no more notice" choice survives a
// switch of account, and only one payment dialog can be open at a time.
bool MainWnd::s_noMoreTimeAlert = false;
bool MainWnd::s_paymentOpen = false;

MainWnd::MainWnd(const QString& token, const QString& name, const QString& pwd, const QString& uid,
                 QWidget* parent)
    : QWidget(parent)
    , m_token(token)
    , m_name(name)
    , m_pwd(pwd)
    , m_uid(uid)
    , m_accountValid(false)
    , m_noticeRequested(false)
    , m_queueWnd(nullptr)
    , m_progressDlg(nullptr)
    , m_gameController(nullptr)
    , ui(new Ui::MainWnd)
{
    // setupUi must come first because every later step dereferences the ui pointers.
    // updateUIStatus comes last, after the checkbox and the controller it reads are set up.
    ui->setupUi(this);
    initWindow();
    initControls();
    connectGameController();
    updateUIStatus();
}

MainWnd::~MainWnd()
{
    // The ending game must not restore, or open a message box over, a
    // window that is going away.
    m_gameController.disconnect(this);
    m_gameController.forceQuit();
    // The launch windows have no parent: they go with this window.
    delete m_progressDlg;
    delete m_queueWnd;
    delete ui;
}

// Maps each stored "game/picture_quality" code to its radio. A QMap iterates in key order (0, 5,
// 6), and that order is the one onQualityClicked and onShowQueueDlg walk.
QMap<int, QRadioButton*> MainWnd::qualityButtons() const
{
    return {{0, ui->radioButton_expl}, {5, ui->radioButton_efficiency}, {6, ui->radioButton_film}};
}

void MainWnd::initWindow()
{
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    theme::setTranslucentOrCutToShape(this);
    // The size is fixed: every margin below is an absolute offset into a window of this size.
    setFixedSize(1031, 751);
    setWindowTitle(tr("User:") + " " + m_name);

    for (QBoxLayout* l : std::initializer_list<QBoxLayout*>{ui->layoutWnd, ui->layoutBg}) {
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
    }
    // Mouse events on the background go to m_drag in eventFilter, so the frameless window can be
    // dragged.
    ui->widget_bg->installEventFilter(this);

    ui->layoutTitle->setContentsMargins(0, 100, 100, 0);
    ui->widget_title->setFixedHeight(121);
    for (QBoxLayout* l : std::initializer_list<QBoxLayout*>{ui->layoutBtm, ui->layoutInfo, ui->layoutInfoContents, ui->layoutCtrls}) {
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
    }
    ui->layoutErr->setContentsMargins(0, 0, 0, 0);
    ui->layoutQuestionnaire->setContentsMargins(0, 0, 0, 0);
    ui->layoutBalance->setContentsMargins(60, 0, 0, 0);
    ui->layoutAccount->setContentsMargins(0, 20, 0, 20);
    ui->layoutAccount->setSpacing(4);
    ui->layoutMid->setSpacing(0);
    ui->layoutMid->setContentsMargins(380, 50, 0, 0);
    // The height is the 50-pixel top margin set just above plus the 245×122 logo's height.
    ui->widget_mid->setFixedHeight(50 + 122);
    ui->layoutCtrlsBtns->setContentsMargins(400, 0, 0, 0);
    ui->layoutCtrlsBtns->setSpacing(0);
    // The settings picture is 250 wide: a right margin of 270 would clip it.
    ui->layoutIni->setContentsMargins(0, 0, 190, 10);
}

void MainWnd::initControls()
{
    setWindowIcon(launcherIcon());

    // The menu is parented to the window, so it is deleted with it.
    QMenu* menu = new QMenu(this);
    QAction* general = menu->addAction(tr("General Settings"), this, &MainWnd::onGeneralSettingsRequested);
    QAction* system = menu->addAction(tr("System Settings"), this, &MainWnd::onSysSettingsAction);
    QAction* switchUser = menu->addAction(tr("Switch Account"), this, &MainWnd::sigSwitchUser);
    QAction* feedback = menu->addAction(tr("Feedback"), this, &MainWnd::onFeedbackDlgRequired);
    for (QAction* a : {general, system, switchUser, feedback})
        a->setShortcut(QKeySequence());
    ui->pushButton_menu->setMenu(menu);
    // The menu opens under its button, right edges aligned, so that it stays
    // inside the window's panel (see eventFilter).
    menu->installEventFilter(this);
    ui->pushButton_menu->setFocusPolicy(Qt::NoFocus);
    ui->pushButton_close->setFocusPolicy(Qt::NoFocus);

    connect(ui->pushButton_min, &QPushButton::clicked, this, &QWidget::showMinimized);

    ui->label_account_user_name->setText(m_name);
    ui->label_account_user_name->setAlignment(Qt::AlignCenter);
    ui->label_account->setAlignment(Qt::AlignCenter);
    // The buy button stays hidden until a balance reply succeeds; onCloudPointReply shows it.
    ui->pushButton_cp_purchase->hide();
    ui->label_launch_err->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    QCheckboxWithLink* agreement = ui->widget_ini->checkboxWithLink();
    agreement->setTexts(tr("Accepted"), tr("User Agreement"), QString());
    QCheckBox* agreeBox = ui->widget_ini->checkBox();
    // The agreement starts accepted, so the launch button's state depends only on the other inputs
    // until the user unticks it.
    agreeBox->setChecked(true);

    // A missing key reads as 0, which selects the explorer radio. An unknown code, for example 3,
    // is not a map key, so value() falls back to the efficiency radio.
    const int stored = IniManager::UserInstance->value(QStringLiteral("game/picture_quality")).toInt();
    const QMap<int, QRadioButton*> quality = qualityButtons();
    quality.value(stored, ui->radioButton_efficiency)->setChecked(true);

    connect(ui->widget_ini, &MainWndIniArea::sigIniBtnClicked, this, &MainWnd::onSysSettingsAction);
    connect(agreeBox, &QCheckBox::clicked, this, &MainWnd::updateUIStatus);
    connect(agreement, &QCheckboxWithLink::sigUrlClicked, this, &MainWnd::onUserAgreementClicked);

    // These connections must exist before the efficiency check below. Otherwise the film click
    // there would not be stored.
    for (QRadioButton* radio : quality)
        connect(radio, &QRadioButton::clicked, this, &MainWnd::onQualityClicked);

    // The efficiency radio is never shown. A stored 5 is turned into film by a real click(), which
    // emits clicked, so onQualityClicked writes 6 back to the ini.
    ui->radioButton_efficiency->hide();
    if (ui->radioButton_efficiency->isChecked())
        ui->radioButton_film->click();

    // Usage counters, reported when a launch passes the network check.
    DataCollector* dc = DataCollector::instance();
    connect(ui->pushButton_menu, &QPushButton::clicked, this, [dc] { ++dc->functionListClicks; });
    connect(ui->pushButton_min, &QPushButton::clicked, this, [dc] { ++dc->minimizeClicks; });
    connect(ui->pushButton_close, &QPushButton::clicked, this, [dc] { ++dc->closeButtonClicks; });
    connect(agreeBox, &QCheckBox::clicked, this, [dc] { ++dc->userAgreementClicks; });
    connect(ui->widget_ini, &MainWndIniArea::sigIniBtnClicked, this, [dc] { ++dc->setupButtonClicks; });
    connect(general, &QAction::triggered, this, [dc] { ++dc->personalSettingClicks; });
    connect(system, &QAction::triggered, this, [dc] { ++dc->systemSetupClicks; });
}

void MainWnd::connectGameController()
{
    // With DirectConnection each slot runs inside the controller's emit, before emit returns,
    // rather than being queued.
    GameController* gc = &m_gameController;
    connect(gc, &GameController::sigUpdateProgressValue, this, &MainWnd::showLaunchProgress, Qt::DirectConnection);
    connect(gc, &GameController::sigCloseProgressDlg, this, &MainWnd::onCloseProgressDlg, Qt::DirectConnection);
    connect(gc, &GameController::sigGameExited, this, &MainWnd::onGameExited, Qt::DirectConnection);
    connect(gc, &GameController::sigRestoreMainUI, this, &MainWnd::restoreUI, Qt::DirectConnection);
    connect(gc, &GameController::sigHideMainUI, this, &QWidget::hide, Qt::DirectConnection);
    connect(gc, &GameController::sigDuplicateLogin, this, &MainWnd::onDuplicateLogin, Qt::DirectConnection);
    connect(gc, &GameController::sigAlertTime, this, &MainWnd::onAlertTime, Qt::DirectConnection);
    connect(gc, &GameController::sigAlertBalance, this, &MainWnd::onAlertBalance, Qt::DirectConnection);
    connect(gc, &GameController::sigAlertMsg, this, &MainWnd::onAlertMsg, Qt::DirectConnection);
    connect(gc, &GameController::sigShowPaymentDlg, this, &MainWnd::on_pushButton_cp_purchase_clicked,
            Qt::DirectConnection);
    connect(gc, &GameController::sigShowQueueDlg, this, &MainWnd::onShowQueueDlg, Qt::DirectConnection);
    connect(gc, &GameController::sigCloseQueueDlg, this, &MainWnd::onCloseQueueDlg, Qt::DirectConnection);
}

// Launching is allowed or refused by the presenter, from the agreement box, whether a progress or
// queue window exists and whether the game runs. Callers must re-run this after any of those
// change.
void MainWnd::updateUIStatus()
{
    const bool enable = MainWndPresenter::launchEnabled(ui->widget_ini->checkBox()->isChecked(),
                                                        m_progressDlg != nullptr, m_queueWnd != nullptr,
                                                        m_gameController.isGameRunning());
    ui->pushButton_launch_game->setEnabled(enable);
}

bool MainWnd::isLaunched() const
{
    // A launch counts as under way from the moment either launch window exists until the game
    // process ends.
    return m_queueWnd || m_progressDlg || m_gameController.isGameRunning();
}

// Brings forward whatever stands for the running launch. A hidden queue window is not reshown
// here; the main window is shown instead, and the launch button reshows the queue.
void MainWnd::activateLaunchedWnd()
{
    if (m_progressDlg && m_progressDlg->isVisible()) {
        m_progressDlg->raise();
        m_progressDlg->activateWindow();
    } else if (m_queueWnd) {
        if (m_queueWnd->isVisible()) {
            m_queueWnd->raise();
            m_queueWnd->activateWindow();
        } else {
            show();
        }
    } else if (m_gameController.isGameRunning()) {
        OSUtil::activateProcessWindow(m_gameController.gameProcessId());
    }
}

void MainWnd::onQualityClicked()
{
    // The radios share one parent and are auto-exclusive, so at most one is checked. The first
    // checked one in key order is stored and the loop stops.
    const QMap<int, QRadioButton*> quality = qualityButtons();
    for (auto it = quality.cbegin(); it != quality.cend(); ++it) {
        if (it.value()->isChecked()) {
            IniManager::UserInstance->setValue(QStringLiteral("game/picture_quality"), it.key());
            break;
        }
    }
}

void MainWnd::on_pushButton_launch_game_clicked()
{
    // While queuing, the launch button only brings the queue window back: a second launch is not
    // started.
    if (m_queueWnd) {
        if (m_queueWnd->isVisible()) {
            m_queueWnd->raise();
        } else {
            OSUtil::centerOnWidget(m_queueWnd, this);
            m_queueWnd->show();
        }
        return;
    }
    // An empty string means no objection. Otherwise the text is shown and nothing is launched.
    const QString refusal = MainWndPresenter::launchRefusal(ui->radioButton_expl->isChecked(), m_accountValid,
                                                            ui->label_account_balance_num->text());
    if (!refusal.isEmpty()) {
        onAlertMsg(refusal);
        return;
    }
    const bool speedTest = IniManager::CommInstance()->value(QStringLiteral("debug/speedtest")).toBool();
    // The network check runs modally with no parent. Only a passed check goes on, and its bitrate
    // and hardware choices are passed to launch.
    NetworkCheckWnd check(m_name, m_token, speedTest, nullptr);
    check.exec();
    if (!check.isPassed())
        return;
    // Usage counters are sent only when a launch really starts.
    DataCollector::instance()->reportMainWndClicks();
    m_gameController.launch(m_token, m_name, m_pwd, m_uid, check.enableBitrate(), check.bitrate(),
                            check.enableHardwareSpeedup());
}

void MainWnd::showLaunchProgress(int v)
{
    // Only the first progress report creates the dialog. Creating it closes any queue window, so
    // the two are never shown together.
    if (!m_progressDlg) {
        m_progressDlg = new LaunchingProgressDlg(nullptr);
        LaunchingProgressDlg* dlg = m_progressDlg;
        connect(this, &MainWnd::sigUpdateProgressVal, dlg, [dlg](QString text, int percent) {
            // A zero percent only updates the text and leaves the bar as it is.
            if (percent == 0) {
                dlg->onUpdateValue(text, 0);
                return;
            }
            // Any non-zero report starts one 30 s fill; later ones leave it running.
            AniProgressBar* bar = dlg->progressBar();
            if (bar->animation()->state() == QAbstractAnimation::Running)
                return;
            // For example, a report of 20 fills the bar from its value to 1000 over 30000 ms, and
            // a report of 60 during that fill is ignored.
            bar->duration = 30000;
            bar->setRange(0, 1000);
            bar->setValueAnimated(1000);
        });
        onCloseQueueDlg();
        m_progressDlg->show();
        OSUtil::centerOnWidget(m_progressDlg, this);
    }
    // Every report arriving here is shown as game initialisation.
    onLaunchingProgress(WebSocketController::PT_InitGame, v);
}

void MainWnd::onLaunchingProgress(WebSocketController::ProgressType type, int percent)
{
    if (m_progressDlg) {
        const QString text = MainWndPresenter::progressText(type);
        qDebug() << "current progress" << text << percent;
        emit sigUpdateProgressVal(text, percent);
    } else if (m_queueWnd) {
        onCloseQueueDlg();
        showLaunchProgress(10);
    } else {
        qCritical() << __LINE__ << "src/ui/mainwnd/mainwnd" << Q_FUNC_INFO;
    }
}

void MainWnd::onCloseProgressDlg()
{
    if (!m_progressDlg)
        return;
    // The dialog is deleted at once and the pointer cleared, so isLaunched and updateUIStatus see
    // it gone straight away.
    m_progressDlg->close();
    delete m_progressDlg;
    m_progressDlg = nullptr;
}

void MainWnd::setQueuing(bool queuing)
{
    QPushButton* button = ui->pushButton_launch_game;
    // The style sheet selects on "is_queuing". An empty string reads as false, and unpolish and
    // polish make the style re-read the property, which a bare setProperty would not.
    button->setProperty("is_queuing", queuing ? QVariant(true) : QVariant(QString()));
    QApplication::style()->unpolish(button);
    QApplication::style()->polish(button);
    update();
}

void MainWnd::onShowQueueDlg(int num)
{
    // Repolishing is skipped when the button already shows the queuing look, since this runs on
    // every queue update.
    if (!ui->pushButton_launch_game->property("is_queuing").toBool())
        setQueuing(true);
    if (!m_queueWnd) {
        m_queueWnd = new LaunchWaitingWnd(nullptr);
        connect(m_queueWnd, &LaunchWaitingWnd::sigCancel, &m_gameController, &GameController::onQueueRequired2Cancel);
        connect(m_queueWnd, &LaunchWaitingWnd::sigSwitchPQ, this, &MainWnd::onQueueSwitchQuality);
        onCloseProgressDlg();
        m_queueWnd->show();
        OSUtil::centerOnWidget(m_queueWnd, this);
    }
    QString quality;
    // Only one radio is checked, so this takes that radio's text, or an empty string if none is
    // checked.
    for (QRadioButton* radio : qualityButtons()) {
        if (radio->isChecked())
            quality = radio->text();
    }
    m_queueWnd->onQueueChanged(quality, num);
}

void MainWnd::onCloseQueueDlg()
{
    // The queuing look is reset even when no queue window exists.
    setQueuing(false);
    if (!m_queueWnd)
        return;
    m_queueWnd->close();
    // deleteLater defers the deletion to the event loop, while the pointer is cleared at once for
    // isLaunched and updateUIStatus.
    m_queueWnd->deleteLater();
    m_queueWnd = nullptr;
}

void MainWnd::onQueueSwitchQuality(int pq)
{
    // Only 0, 5 and 6 exist; anything else keeps the current radio.
    if (QRadioButton* radio = qualityButtons().value(pq))
        radio->click();
    // The code is forwarded even when no radio matches it.
    m_gameController.switchQualityWhileQueuing(pq);
}

void MainWnd::on_pushButton_close_clicked()
{
    // A missing key reads as 0, so the question only appears when -1 was stored. CloseBehaviorDlg
    // stores -1 when "Set as default" is off.
    int behavior = IniManager::UserInstance->value(QStringLiteral("sys/close_panel_behavior")).toInt();
    if (behavior == -1) {
        CloseBehaviorDlg dlg;
        OSUtil::centerOnWidget(&dlg, this);
        // Cancelling, or OK with no radio checked, leaves the window as it is.
        if (dlg.exec() != QDialog::Accepted)
            return;
        behavior = dlg.getCheckedBehavior();
        if (behavior == -1)
            return;
    }
    // The presenter turns the behaviour and tray availability into one of three actions. Closing
    // leads to closeEvent, which deletes this window.
    switch (MainWndPresenter::closeAction(behavior, SystemTrayIcon::isAvailable())) {
    case MainWndPresenter::CloseWindow:
        close();
        break;
    case MainWndPresenter::HideToTray:
        hide();
        break;
    case MainWndPresenter::Minimize:
        showMinimized();
        break;
    }
}

bool MainWnd::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->widget_bg)
        m_drag.filter(this, event);
    // For example, if the button's bottom-right corner is at global (900, 140) and the menu is 160
    // wide, the menu is moved to (740, 144).
    if (watched == ui->pushButton_menu->menu() && event->type() == QEvent::Show) {
        QWidget* button = ui->pushButton_menu;
        const QPoint corner = button->mapToGlobal(QPoint(button->width(), button->height()));
        auto* menu = static_cast<QWidget*>(watched);
        menu->move(corner.x() - menu->width(), corner.y() + 4);
    }
    // Events are always passed on, so dragging and menu positioning never consume them.
    return QWidget::eventFilter(watched, event);
}

void MainWnd::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    // The window is deleted from the event loop after closing. Its destructor then force-quits the
    // game and deletes the launch windows.
    deleteLater();
}

// The balance is refreshed on every show, including restores after a game. The notice is fetched
// only once per window.
void MainWnd::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateCloudPointBalance();
    showGameNotice();
}

void MainWnd::showMessage(bool square, const QString& msg)
{
    // The box has no parent and runs modally, and only its first button is shown.
    MsgBox box(square, nullptr);
    OSUtil::centerOnWidget(&box, this);
    box.setText(msg);
    box.setButtonsVisible(true, false);
    box.exec();
}

void MainWnd::centerOverGameWindow(QWidget* dialog)
{
    const qint64 pid = m_gameController.gameProcessId();
    const QRect rect = OSUtil::findStreamingWindow(pid);
    // A dialog is centred on the game's streaming window when there is a game process and that
    // window's rectangle is valid. Otherwise it is centred on this window.
    if (pid != -1 && rect.isValid())
        OSUtil::centerOnRect(dialog, rect);
    else
        OSUtil::centerOnWidget(dialog, this);
}

void MainWnd::onAlertBalance(bool is_over)
{
    GameBalanceAlertDlg dlg;
    centerOverGameWindow(&dlg);
    dlg.setMessage(MainWndPresenter::balanceAlertText(is_over));
    // A warning shown before the balance runs out floats over the game without taking focus, sits
    // at a quarter of its centred height (for example y 400 becomes 100), and closes when the main
    // window is restored.
    if (!is_over) {
        dlg.setWindowFlags(dlg.windowFlags() | Qt::WindowStaysOnTopHint);
        dlg.setAttribute(Qt::WA_ShowWithoutActivating);
        dlg.move(dlg.x(), dlg.y() / 4);
        connect(&m_gameController, &GameController::sigRestoreMainUI, &dlg, &QDialog::close);
    }
    dlg.showBuyButton();
    // Only the buy button accepts; the confirm button and a close at the
    // game's end reject and buy nothing.
    if (dlg.exec() == QDialog::Accepted) {
        qDebug() << "order from onAlertBalance";
        ui->pushButton_cp_purchase->animateClick(100);
    }
}

void MainWnd::onAlertTime(int sec)
{
    // Zero seconds means the daily limit is reached. That message is shown even when further time
    // alerts were turned off.
    if (sec == 0) {
        GameBalanceAlertDlg dlg;
        centerOverGameWindow(&dlg);
        dlg.setMessage(tr("You may only play 2 hours per day") + "\n" + tr("Welcome back tomorrow"));
        dlg.exec();
        return;
    }
    if (s_noMoreTimeAlert) {
        qDebug() << sec << "s left. no more notification";
        return;
    }
    GameTimeAlertDlg dlg;
    dlg.setWindowFlags(dlg.windowFlags() | Qt::WindowStaysOnTopHint);
    dlg.setAttribute(Qt::WA_ShowWithoutActivating);
    dlg.setMessage(MainWndPresenter::timeLeftText(m_name, sec));
    centerOverGameWindow(&dlg);
    dlg.move(dlg.x(), dlg.y() / 4);
    // A newer time alert closes this one, and so does the game's end.
    connect(&m_gameController, &GameController::sigAlertTime, &dlg, &QDialog::close);
    connect(&m_gameController, &GameController::sigRestoreMainUI, &dlg, &QDialog::close);
    connect(&dlg, &GameTimeAlertDlg::sigOrder, this, [this] {
        qDebug() << "order from streaming";
        ui->pushButton_cp_purchase->animateClick(100);
    });
    dlg.exec();
    // The dialog's "no more notice" choice is kept for the rest of the run in the static.
    s_noMoreTimeAlert = dlg.isNoMoreNotice();
}

void MainWnd::onAlertMsg(QString msg)
{
    qDebug() << "onAlertMsg" << msg;
    showMessage(false, msg);
}

void MainWnd::onAlertMsgSquare(QString msg)
{
    qDebug() << "onAlertMsgSquare" << msg;
    showMessage(true, msg);
}

void MainWnd::restoreUI(QString msg)
{
    qDebug() << "show main ui" << msg;
    // The presenter turns msg into the text shown. Nothing is shown when msg is empty.
    const QString text = MainWndPresenter::restoreText(msg);
    updateUIStatus();
    show();
    raise();
    activateWindow();
    if (!msg.isEmpty())
        onAlertMsg(text);
}

void MainWnd::onGameExited(QString err)
{
    // An empty err clears the label left by an earlier failed launch.
    ui->label_launch_err->setText(err);
    updateUIStatus();
    updateCloudPointBalance();
}

void MainWnd::onDuplicateLogin()
{
    // The sign-in window replaces this one; nothing could close these later.
    onCloseProgressDlg();
    onCloseQueueDlg();
    restoreUI(QString());
    onAlertMsg(tr("Game exited") + "\n" + tr("User has logined elsewhere."));
    // Emitted last, after the launch windows are gone and the user has been told.
    emit sigSwitchUser();
}

void MainWnd::updateCloudPointBalance()
{
    // Each request gets its own controller, parented to this window and deleted once its reply
    // arrives.
    auto* tcp = new TcpSocketController(this);
    connect(tcp, &TcpSocketController::sigResultCloudPoint, this, [this, tcp](int cloudpoint) {
        onCloudPointReply(cloudpoint);
        tcp->deleteLater();
    });
    tcp->requestCloudPonitBalance(ApiEndpoint::instance().url("/user/queryCoin"), m_name, m_token);
}

void MainWnd::onCloudPointReply(int cloudpoint)
{
    qDebug() << "tcp respond: CloudPonitBalance" << cloudpoint;
    // -1 is a network failure and leaves the shown balance and m_accountValid unchanged. -2 marks
    // the account invalid, which launchRefusal then reads.
    if (cloudpoint == -1) {
        qDebug() << "CloudPonitBalance network error";
    } else if (cloudpoint == -2) {
        m_accountValid = false;
        qDebug() << "++++++++++++++++++++++++++++"
                 << "invalid account";
        ui->label_account_balance_num->clear();
    } else {
        m_accountValid = true;
        ui->pushButton_cp_purchase->show();
        ui->label_account_balance_num->setText(QString::number(cloudpoint));
    }
}

void MainWnd::showGameNotice()
{
    // m_noticeRequested makes showEvent fetch the notice only on the first show of this window.
    if (m_noticeRequested)
        return;
    m_noticeRequested = true;
    auto* tcp = new TcpSocketController(this);
    connect(tcp, &TcpSocketController::sigResultGameNotice, this, [this, tcp](QString msg) {
        qDebug() << "tcp respond: sigResultGameNotice" << msg;
        // An empty notice shows nothing.
        if (msg.isEmpty())
            return;
        tcp->deleteLater();
        onGameNoticeReply(msg);
    });
    tcp->requestGameNotice(ApiEndpoint::instance().url("/data/serverNotice", ApiEndpoint::Host::Ws), m_token);
}

void MainWnd::onGameNoticeReply(const QString& msg)
{
    onAlertMsgSquare(msg);
}

void MainWnd::onGeneralSettingsRequested()
{
    auto* tcp = new TcpSocketController(this);
    connect(tcp, &TcpSocketController::sigResultWebAccess, this, [this, tcp](QString url) {
        onWebAccessReply(url);
        tcp->deleteLater();
    });
    // Asks the service for a signed-in link to the portal profile page. The reply's URL is opened
    // in the browser, and an empty reply opens nothing.
    tcp->requestWebsiteAccess(ApiEndpoint::instance().url("/loginArdentAuth", ApiEndpoint::Host::Ws), m_token,
                              QString::fromLatin1(kPortalProfileUrl));
}

void MainWnd::onWebAccessReply(const QString& url)
{
    // The URL is masked before it is logged.
    qDebug() << "tcp respond: Website_Access" << TcpSocketController::maskedUrl(QUrl(url));
    if (!url.isEmpty())
        MainWndPresenter::openInBrowser(QUrl(url, QUrl::TolerantMode));
}

void MainWnd::on_pushButton_questionnaire_clicked()
{
    // The presenter builds the address from the account and this machine's CPU, GPU and RAM. An
    // empty result is logged and nothing is opened.
    const QString address = MainWndPresenter::questionnaireAddress(m_name, OSUtil::getCPUName(),
                                                                   OSUtil::queryGPUNames(), OSUtil::getRAM());
    if (address.isEmpty()) {
        qCritical() << __LINE__ << "src/ui/mainwnd/mainwnd" << Q_FUNC_INFO;
        return;
    }
    // fromEncoded takes the bytes as they are, so the address must already be percent-encoded
    // Latin-1.
    const bool opened = QDesktopServices::openUrl(QUrl::fromEncoded(address.toLatin1()));
    qDebug() << "open url for questionnaire" << address << opened;
}

void MainWnd::onFeedbackDlgRequired()
{
    // FeedbackDlg::canSubmit decides the rate limit. A refused attempt only shows the message.
    if (!FeedbackDlg::canSubmit()) {
        onAlertMsg(tr("You may only submit feedback msg in every 60s."));
        return;
    }
    FeedbackDlg dlg(m_name, m_token, nullptr);
    connect(&dlg, &FeedbackDlg::sigErr, this, &MainWnd::onAlertMsg);
    OSUtil::centerOnWidget(&dlg, this);
    if (dlg.exec() == QDialog::Accepted)
        onAlertMsg(tr("Feedback submit ok."));
}

void MainWnd::on_pushButton_cp_purchase_clicked()
{
    // The buy button can be clicked from alert dialogs and the controller's payment signal. The
    // flag keeps a second payment dialog from opening while one is in exec().
    if (s_paymentOpen)
        return;
    PaymentDlg dlg(m_name, m_token, nullptr);
    s_paymentOpen = true;
    dlg.exec();
    s_paymentOpen = false;
    // The balance is reloaded after the dialog closes, whatever the outcome.
    updateCloudPointBalance();
}

void MainWnd::onUserAgreementClicked()
{
    EUADlg dlg;
    OSUtil::centerOnWidget(&dlg, this);
    dlg.exec();
    QCheckBox* box = ui->widget_ini->checkBox();
    // click() is used instead of setChecked because only click() emits clicked. That signal
    // re-runs updateUIStatus and counts the change.
    if (box->isChecked() != dlg.isAgreed())
        box->click();
}

void MainWnd::onSysSettingsAction()
{
    // The server address is read before the settings dialog and compared after it. A change emits
    // sigSwitchUser, so the user signs in again against the new server.
    const QString serverIp = IniManager::CommInstance()->value(QStringLiteral("sys/serverip")).toString();
    MainIniWnd dlg;
    OSUtil::centerOnWidget(&dlg, this);
    dlg.exec();
    if (IniManager::CommInstance()->value(QStringLiteral("sys/serverip")).toString() != serverIp)
        emit sigSwitchUser();
}
