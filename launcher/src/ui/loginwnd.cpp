/*
 * Sign-in window: it collects the account and password and enables Sign in only with valid lengths
 * and both agreement boxes ticked. The login goes out through a TcpSocketController that is a
 * child of the window. Its sigResultLogin lands in onSigninReply, which either emits
 * sigSigninSucceed or shows a wrapped error. On close, the checkbox states and, when kept, the
 * account name go into the shared settings, and the window then deletes itself. Clicks on links,
 * boxes and buttons are counted in DataCollector.
 */
#include "ui/loginwnd.h"

#include "ui_loginwnd.h"

#include "component/datacollector.h"
#include "component/inimanager.h"
#include "component/payloadcipher.h"
#include "network/apiendpoint.h"
#include "network/tcpsocketcontroller.h"
#include "ui/launcherresources.h"

#include "linux/qttheme.h"

#include <QCloseEvent>
#include <QDebug>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QPainter>
#include <QRegExp>
#include <QRegExpValidator>
#include <QSettings>
#include <QUrl>
#include <QUrlQuery>

namespace {

// Version shown on the window and sent with the login, alongside the device and app ids.
const char kAppVersion[] = "0.0.986";
const char kDeviceId[] = "1";
const char kAppId[] = "10112";

// Hosts of the account portal, the account security site and the help site.
const char kPortalHost[] = "passport.varrick.com";
const char kSecurityHost[] = "security.varrick.com";
const char kHelpHost[] = "help.varrick.com";

// Wider failure texts wrap onto a second line after this many characters.
const int kErrLineChars = 18;
// The height of one line of the error label. A wrapped error takes two lines, and editing either
// box restores one.
const int kErrLineHeight = 18;

// Builds an https address from a host and path, adding name=<agreementName> as the query only when
// a name is given.
QString pageUrl(const char* host, const char* path, const QString& agreementName = QString())
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QString::fromLatin1(host));
    url.setPath(QString::fromLatin1(path));
    if (!agreementName.isEmpty()) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("name"), agreementName);
        url.setQuery(query);
    }
    return url.toString();
}

void openPage(const QString& address)
{
    // http and https addresses go through QDesktopServices, so an installed WebPageOpener handles
    // them.
    QDesktopServices::openUrl(QUrl(address, QUrl::TolerantMode));
}

}  // namespace

QString LoginWnd::signupUrl()
{
    return pageUrl(kPortalHost, "/signup");
}

QString LoginWnd::forgotPasswordUrl()
{
    return pageUrl(kSecurityHost, "/forget-password");
}

QString LoginWnd::privacyPolicyUrl()
{
    return pageUrl(kHelpHost, "/agreement", QStringLiteral("varrick-online-privacy-policy"));
}

QString LoginWnd::serviceAgreementUrl()
{
    return pageUrl(kHelpHost, "/agreement", QStringLiteral("varrick-network-service-agreement"));
}

LoginWnd::LoginWnd(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::LoginWnd)
{
    ui->setupUi(this);

    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    theme::setTranslucentOrCutToShape(this);
    setFixedSize(1031, 751);

    ui->gridLayout->setContentsMargins(0, 0, 0, 0);
    ui->gridLayout->setSpacing(0);
    ui->gridLayout_bg->setContentsMargins(0, 0, 0, 0);
    ui->gridLayout_bg->setSpacing(0);
    ui->widget_title->setFixedHeight(121);
    ui->horizontalLayout_title->setContentsMargins(0, 100, 100, 0);
    ui->gridLayout_btm->setContentsMargins(0, 100, 0, 0);
    ui->gridLayout_btm->setSpacing(0);
    ui->wnd_btm_left->setFixedWidth(400);
    ui->gridLayout_left->setContentsMargins(0, 140, 0, 0);
    ui->gridLayout_left->setSpacing(0);
    ui->verticalLayout_inputs->setContentsMargins(120, 0, 0, 0);
    // The account and password rows share one label column (the style
    // sheet gives both labels one width), so both boxes start at one x; the
    // title starts there too.
    ui->horizontalLayout_login_title->setContentsMargins(72, 0, 0, 20);
    ui->label_spacer_title->setFixedHeight(0);
    ui->horizontalLayout_name->setContentsMargins(0, 0, 0, 0);
    ui->label_spacer_pwd->setFixedHeight(23);
    // Less than the form's 145 so the English agreement links fit the column.
    ui->verticalLayout_boxes->setContentsMargins(110, 0, 0, 0);
    ui->verticalLayout_boxes->setSpacing(0);
    ui->horizontalLayout_links->setContentsMargins(62, 10, 80, 0);
    ui->wnd_btm_mid->setFixedWidth(245);
    ui->gridLayout_mid->setContentsMargins(0, 75, 0, 0);
    ui->gridLayout_mid->setSpacing(0);
    ui->gridLayout_version->setContentsMargins(130, 2, 0, 0);
    ui->widget_bg->installEventFilter(this);

    setWindowIcon(launcherIcon());
    for (QLineEdit* edit : {ui->lineEdit_name, ui->lineEdit_pwd}) {
        // Both boxes take at most 32 characters, with no input method and no context menu. The
        // filter installed here also blocks the Copy shortcut.
        edit->setAttribute(Qt::WA_InputMethodEnabled, false);
        edit->setMaxLength(32);
        edit->setTextMargins(10, 0, 0, 0);
        edit->setContextMenuPolicy(Qt::NoContextMenu);
        edit->installEventFilter(this);
    }
    ui->lineEdit_pwd->setEchoMode(QLineEdit::Password);
    // Account names allow only ASCII letters, digits and @ . _ -. Passwords reject any character
    // in the CJK ideograph range U+4E00 to U+9FA5.
    ui->lineEdit_name->setValidator(
        new QRegExpValidator(QRegExp(QStringLiteral("[A-Za-z0-9@._-]+$")), this));
    ui->lineEdit_pwd->setValidator(
        new QRegExpValidator(QRegExp(QStringLiteral("[^\u4e00-\u9fa5]+$")), this));

    QSettings* comm = IniManager::CommInstance();
    // A kept account name is filled in; the password box is filled only from login/pwd further
    // below.
    if (comm->value(QStringLiteral("login/keep")).toBool())
        ui->lineEdit_name->setText(comm->value(QStringLiteral("login/name")).toString());

    connect(ui->lineEdit_name, &QLineEdit::textChanged, this, &LoginWnd::updateSigninBtnStatus);
    connect(ui->lineEdit_name, &QLineEdit::returnPressed, this,
            [this] { ui->lineEdit_pwd->setFocus(); });
    connect(ui->lineEdit_pwd, &QLineEdit::textChanged, this, &LoginWnd::updateSigninBtnStatus);
    // Enter in the account box moves focus to the password. Enter in the password box clicks Sign
    // in, which does nothing while the button is disabled.
    connect(ui->lineEdit_pwd, &QLineEdit::returnPressed, ui->pushButton_signin, &QPushButton::click);
    // Any edit clears the last failure text.
    auto clearError = [this] {
        ui->label_signin_err->clear();
        ui->label_signin_err->setFixedHeight(kErrLineHeight);
    };
    connect(ui->lineEdit_name, &QLineEdit::textChanged, this, clearError);
    connect(ui->lineEdit_pwd, &QLineEdit::textChanged, this, clearError);

    ui->label_signin_err->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ui->checkBox_privacy->setTexts(tr("Accepted"), tr("Varrick online privacy policy"), privacyPolicyUrl());
    ui->checkBox_vnsa->setTexts(tr("Accepted"), tr("Varrick network service agreement"),
                                serviceAgreementUrl());
    for (QCheckboxWithLink* box : {ui->checkBox_privacy, ui->checkBox_vnsa}) {
        // Cleared first, then overwritten from the saved login/privacy and login/eula values
        // below.
        box->checkBox()->setChecked(false);
        // clicked is not emitted by setChecked, so the restored states below need the explicit
        // update further down.
        connect(box->checkBox(), &QCheckBox::clicked, this, &LoginWnd::updateSigninBtnStatus);
    }
    ui->checkBox_ksi->setTexts(tr("Keep signed in"), QString(), QString());
    ui->checkBox_ksi->checkBox()->setChecked(comm->value(QStringLiteral("login/keep")).toBool());
    ui->checkBox_privacy->checkBox()->setChecked(comm->value(QStringLiteral("login/privacy")).toBool());
    ui->checkBox_vnsa->checkBox()->setChecked(comm->value(QStringLiteral("login/eula")).toBool());

    ui->pushButton_forgot_pwd->setCursor(Qt::PointingHandCursor);
    ui->pushButton_signup->setCursor(Qt::PointingHandCursor);
    connect(ui->pushButton_forgot_pwd, &QPushButton::clicked, this, [] { openPage(forgotPasswordUrl()); });
    connect(ui->pushButton_signup, &QPushButton::clicked, this, [] { openPage(signupUrl()); });
    ui->label_version->setAlignment(Qt::AlignCenter);
    ui->label_version->setText(tr("Beta v%1").arg(QLatin1String(kAppVersion)));

    DataCollector* stats = DataCollector::instance();
    connect(ui->checkBox_privacy->checkBox(), &QCheckBox::clicked, this,
            [stats] { ++stats->privacyPolicyClicks; });
    connect(ui->checkBox_vnsa->checkBox(), &QCheckBox::clicked, this,
            [stats] { ++stats->serviceAgreementClicks; });
    connect(ui->pushButton_forgot_pwd, &QPushButton::clicked, this,
            [stats] { ++stats->forgetPasswordClicks; });
    connect(ui->pushButton_signup, &QPushButton::clicked, this, [stats] { ++stats->registerClicks; });
    // A sign-in click is counted and starts standingTimer even when the click is then refused as a
    // duplicate ID.
    connect(ui->pushButton_signin, &QPushButton::clicked, this, [stats] {
        ++stats->signInClicks;
        stats->standingTimer.start();
    });

    ui->lineEdit_name->setFocus(Qt::OtherFocusReason);
    // Runs after the saved checkbox states are restored, so Sign in starts in the right state.
    updateSigninBtnStatus();

    // A password put into the file by hand is kept enciphered, never in the clear.
    const QString storedPwd = comm->value(QStringLiteral("login/pwd")).toString();
    if (!storedPwd.isEmpty()) {
        const QString pwd = decryptString(storedPwd);
        // When decryptString gives empty text, the stored value is not used.
        if (pwd.isEmpty())
            qWarning() << "login/pwd ignored: not an enciphered password";
        else
            ui->lineEdit_pwd->setText(pwd);
    }
}

LoginWnd::~LoginWnd()
{
    qDebug() << "~LoginWnd";
    delete ui;
}

void LoginWnd::on_pushButton_close_clicked()
{
    close();
}

void LoginWnd::on_pushButton_min_clicked()
{
    showMinimized();
}

// Makes the inputs ignore the mouse during a sign-in; keyboard input still reaches them.
void LoginWnd::updateInputStatus(bool is_signining)
{
    for (QWidget* w : std::initializer_list<QWidget*>{
             ui->lineEdit_pwd, ui->lineEdit_name, ui->checkBox_ksi->checkBox(),
             ui->checkBox_vnsa->checkBox(), ui->checkBox_privacy->checkBox()})
        w->setAttribute(Qt::WA_TransparentForMouseEvents, is_signining);
}

void LoginWnd::updateSigninBtnStatus()
{
    // Caches the texts that the sign-in and its reply use. Since this runs on every text change,
    // they stay current.
    m_name = ui->lineEdit_name->text();
    m_pwd = ui->lineEdit_pwd->text();

    // While any child controller is still pending, Sign in stays disabled and its picture is left
    // as it was.
    for (const TcpSocketController* c : findChildren<TcpSocketController*>()) {
        if (c->pending) {
            ui->pushButton_signin->setEnabled(false);
            return;
        }
    }

    // Example: the name abcd with a 6-character password and both boxes ticked enables Sign in; a
    // 3-character name does not.
    const bool ok = m_name.length() >= 4 && m_pwd.length() >= 6 && m_pwd.length() <= 32 &&
                    ui->checkBox_privacy->checkBox()->isChecked() &&
                    ui->checkBox_vnsa->checkBox()->isChecked();
    ui->pushButton_signin->setEnabled(ok);
    ui->pushButton_signin->setStyleSheet(ok ? QStringLiteral("border-image: url(://pix/login.png);")
                                            : QStringLiteral("border-image: url(://pix/login_disabled.png);"));
}

void LoginWnd::on_pushButton_signin_clicked()
{
    // An ID already in the endpoint's signed-in list, compared case-insensitively, is refused
    // before any connection is made.
    if (ApiEndpoint::instance().signedInIds().contains(m_name, Qt::CaseInsensitive)) {
        ui->label_signin_err->setText(tr("This ID has logined already."));
        return;
    }

    // Parented to the window so that updateSigninBtnStatus can find it and see it pending.
    auto* controller = new TcpSocketController(this);
    connect(controller, &TcpSocketController::sigResultLogin, this,
            [this, controller](bool is_pass, QString msg, QString token, QString uid) {
                onSigninReply(controller, is_pass, msg, token, uid);
            });

    // The account name goes out lowercased, matching what sigSigninSucceed reports.
    controller->loginUser(m_name.toLower(), m_pwd, QString::fromLatin1(kDeviceId),
                          QString::fromLatin1(kAppVersion), QString::fromLatin1(kAppId),
                          ApiEndpoint::instance().url("/login"));

    // The inputs lock first, then the button is re-evaluated with the new controller counted.
    updateInputStatus(true);
    updateSigninBtnStatus();
}

void LoginWnd::onSigninReply(TcpSocketController* controller, bool is_pass, const QString& msg,
                             const QString& token, const QString& uid)
{
    // deleteLater rather than delete, because this runs from the controller's own signal.
    controller->deleteLater();
    updateInputStatus(false);
    qDebug() << "tcp respond: signin" << is_pass << msg;

    if (is_pass) {
        // Success only emits; the window is not closed here.
        emit sigSigninSucceed(m_name.toLower(), m_pwd, token, uid);
        return;
    }

    QString text = msg;
    // Example: a 25-character message becomes 18 characters, a line break and the other 7, in a
    // label 36 pixels high.
    if (text.length() > kErrLineChars) {
        text = msg.left(kErrLineChars) + QLatin1Char('\n') + msg.mid(kErrLineChars);
        ui->label_signin_err->setFixedHeight(2 * kErrLineHeight);
    }
    ui->label_signin_err->setText(text);
    // Re-evaluates Sign in now that the attempt is over.
    updateSigninBtnStatus();
}

bool LoginWnd::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->widget_bg) {
        // The background picture goes under the panel's children, as a
        // style sheet background would.
        if (event->type() == QEvent::Paint) {
            QPainter painter(ui->widget_bg);
            // loginBackground() waits for, or performs, the decode on the first paint.
            painter.drawImage(0, 0, loginBackground());
        }
        // Every event on the background, paint or not, also goes to m_drag.filter.
        m_drag.filter(this, event);
    } else if ((watched == ui->lineEdit_pwd || watched == ui->lineEdit_name) &&
               event->type() == QEvent::KeyPress &&
               static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        // The Copy shortcut is eaten in both boxes.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void LoginWnd::closeEvent(QCloseEvent* event)
{
    QSettings* comm = IniManager::CommInstance();
    const bool keep = ui->checkBox_ksi->checkBox()->isChecked();
    // The states are saved on every close; the trimmed name is saved only when Keep signed in is
    // ticked.
    comm->setValue(QStringLiteral("login/keep"), keep);
    comm->setValue(QStringLiteral("login/privacy"), ui->checkBox_privacy->checkBox()->isChecked());
    comm->setValue(QStringLiteral("login/eula"), ui->checkBox_vnsa->checkBox()->isChecked());
    if (keep)
        comm->setValue(QStringLiteral("login/name"), ui->lineEdit_name->text().trimmed());
    QWidget::closeEvent(event);
    // The window deletes itself after closing, so callers must not use it afterwards.
    deleteLater();
}
