/*
 * Builds the feedback form in code, sends the chosen kind and text to the service, and rate-limits
 * sends through the shared s_lastSentTime. The submit slot closes the dialog with accept() at
 * once. The reply's handler later records the time on success, or on failure emits sigErr through
 * a QPointer if the dialog still exists. The event filter stops the input method from composing
 * into a full text box.
 */
#include "ui/feedbackdlg.h"

#include "network/apiendpoint.h"
#include "network/apitls.h"
#include "ui/widgets/texteditex.h"

#include "linux/qttheme.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSpacerItem>
#include <QUrl>
#include <QUrlQuery>

// Shared by every dialog, so the one-minute limit spans all instances; only the reply handler
// writes it.
QDateTime FeedbackDlg::s_lastSentTime;

namespace {

QString percentEncoded(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

}  // namespace

// Plain pointers to the hand-built widgets, all owned through the Qt parent tree. Deleting the
// Form frees only the struct.
struct FeedbackDlg::Form
{
    QWidget* widget_bg = nullptr;
    QComboBox* comboBox = nullptr;
    TextEditEx* plainTextEdit = nullptr;
    QPushButton* pushButton_close = nullptr;
    QPushButton* pushButton_submit = nullptr;
};

FeedbackDlg::FeedbackDlg(const QString& user, const QString& token, QWidget* parent)
    : QDialog(parent)
    , m_user(user)
    , m_token(token)
    , ui(new Form)
{
    setObjectName(QStringLiteral("FeedbackDlg"));
    auto* grid2 = new QGridLayout(this);
    grid2->setObjectName(QStringLiteral("gridLayout_2"));
    ui->widget_bg = new QWidget(this);
    ui->widget_bg->setObjectName(QStringLiteral("widget_bg"));
    grid2->addWidget(ui->widget_bg, 0, 0);
    auto* grid = new QGridLayout(ui->widget_bg);
    grid->setObjectName(QStringLiteral("gridLayout"));
    ui->comboBox = new QComboBox(ui->widget_bg);
    ui->comboBox->setObjectName(QStringLiteral("comboBox"));
    grid->addWidget(ui->comboBox, 0, 0);
    ui->plainTextEdit = new TextEditEx(ui->widget_bg);
    ui->plainTextEdit->setObjectName(QStringLiteral("plainTextEdit"));
    grid->addWidget(ui->plainTextEdit, 1, 0);
    auto* buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    ui->pushButton_close = new QPushButton(ui->widget_bg);
    ui->pushButton_close->setObjectName(QStringLiteral("pushButton_close"));
    buttons->addWidget(ui->pushButton_close);
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    ui->pushButton_submit = new QPushButton(ui->widget_bg);
    ui->pushButton_submit->setObjectName(QStringLiteral("pushButton_submit"));
    buttons->addWidget(ui->pushButton_submit);
    grid->addLayout(buttons, 2, 0);
    // Must run after every object name is set, since it matches slots named
    // on_<objectName>_<signal> to those children.
    QMetaObject::connectSlotsByName(this);

    setWindowTitle(tr("Feedback"));
    setWindowFlags(Qt::FramelessWindowHint);
    theme::setTranslucentOrCutToShape(this);
    setFixedSize(426, 274);
    grid2->setContentsMargins(0, 0, 0, 0);
    grid->setContentsMargins(20, 40, 20, 40);
    // The title sits in the panel picture's 36 px header band, above the
    // layout.
    auto* title = new QLabel(tr("Feedback"), ui->widget_bg);
    title->setObjectName(QStringLiteral("label_title"));
    title->setProperty("role", "title");
    title->setGeometry(20, 0, 426 - 40, 36);
    ui->pushButton_close->setText(tr("Cancel"));
    ui->pushButton_close->setProperty("kind", "secondary");
    ui->pushButton_submit->setText(tr("Submit"));
    ui->pushButton_submit->setProperty("kind", "primary");

    auto* view = new QListView(ui->comboBox);
    view->setObjectName(QStringLiteral("combobox_view"));
    ui->comboBox->setView(view);
    // The report's types field takes the selected item's translated text.
    ui->comboBox->addItems({tr("Experience Issue"), tr("Network Issue"), tr("Bug")});

    // X11 input methods reach the text box as input-method events.
    ui->plainTextEdit->installEventFilter(this);
    // Called once by hand so that Submit starts disabled for the empty box.
    on_plainTextEdit_textChanged();
}

FeedbackDlg::~FeedbackDlg()
{
    delete ui;
}

bool FeedbackDlg::canSubmit()
{
    return canSubmit(QDateTime::currentDateTime());
}

bool FeedbackDlg::canSubmit(const QDateTime& now)
{
    // secsTo counts whole seconds: 60 seconds after the last answered send gives false, 61 gives
    // true.
    return s_lastSentTime.isNull() || s_lastSentTime.secsTo(now) > 60;
}

QString FeedbackDlg::reportText(const QString& type, const QString& detail)
{
    // The template's quotes carry backslashes. With type Bug and detail hi, each field reads
    // \"types\": \"Bug\" on its own line indented by 27 spaces, between an opening and a closing
    // brace. The arguments are inserted as given.
    const QString indent(27, QLatin1Char(' '));
    const QString tmpl = QStringLiteral("{\n") + indent + QStringLiteral("\\\"types\\\": \\\"%1\\\",\n") + indent +
                         QStringLiteral("\\\"detail\\\": \\\"%2\\\"\n") + indent + QStringLiteral("}");
    return tmpl.arg(type, detail);
}

bool FeedbackDlg::imeCompositionBlocked(int length, int maxLength)
{
    // Refuses once the text reaches the limit: length 10 with maxLength 10 blocks, 9 does not.
    return length >= maxLength;
}

void FeedbackDlg::on_plainTextEdit_textChanged()
{
    // Text made only of whitespace counts as empty.
    ui->pushButton_submit->setEnabled(!ui->plainTextEdit->toPlainText().trimmed().isEmpty());
}

void FeedbackDlg::on_pushButton_submit_clicked()
{
    const QString report = reportText(ui->comboBox->currentText(), ui->plainTextEdit->toPlainText());
    QUrl url(ApiEndpoint::instance().url("/data/feedback"));

    QUrlQuery query;
    // Every value is percent-encoded before QUrlQuery takes it, and the body stays empty: the
    // whole report travels in the URL.
    query.addQueryItem(QStringLiteral("user"), percentEncoded(m_user));
    query.addQueryItem(QStringLiteral("token"), percentEncoded(m_token));
    query.addQueryItem(QStringLiteral("eventId"), percentEncoded(QCoreApplication::applicationName()));
    query.addQueryItem(QStringLiteral("source"), QStringLiteral("win"));
    query.addQueryItem(QStringLiteral("data"), percentEncoded(report));
    url.setQuery(query);

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    // Certificates are checked against the API's trust list, not ignored.
    request.setSslConfiguration(ApiTls::configuration());
    QNetworkReply* reply = ApiEndpoint::instance().network()->post(request, QByteArray());
    // Guards the dialog pointer, since accept() below lets the opener delete the dialog before the
    // reply ends.
    QPointer<FeedbackDlg> dialog(this);
    // The reply is the connection's context, so the handler runs as long as the reply lives,
    // whether or not the dialog does.
    connect(reply, &QNetworkReply::finished, reply, [dialog, reply] {
        if (reply->error() == QNetworkReply::NoError) {
            // Only a reply without a network error starts the one-minute wait.
            s_lastSentTime = QDateTime::currentDateTime();
        } else {
            const QString err = reply->errorString();
            qDebug() << "feedback res:" << err;
            // The opener may have destroyed the dialog already.
            if (dialog)
                emit dialog->sigErr(err);
        }
        reply->deleteLater();
    });
    // Closes at once, without waiting for the reply.
    accept();
}

void FeedbackDlg::on_pushButton_close_clicked()
{
    reject();
}

bool FeedbackDlg::nativeEvent(const QByteArray& eventType, void* message, long* result)
{
    // Only forwards to QDialog.
    return QDialog::nativeEvent(eventType, message, result);
}

bool FeedbackDlg::eventFilter(QObject* watched, QEvent* event)
{
    // A full text box takes no composition from the input method.
    if (watched == ui->plainTextEdit && event->type() == QEvent::InputMethod && ui->plainTextEdit->hasFocus() &&
        imeCompositionBlocked(ui->plainTextEdit->toPlainText().length(), ui->plainTextEdit->maxLength()))
        return true;
    return QDialog::eventFilter(watched, event);
}
