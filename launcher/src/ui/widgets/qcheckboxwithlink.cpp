/*
 * Pairs a check box with a link label and watches the label through an event filter installed at
 * construction. setTexts stores the address along with both texts. A press on the label then
 * either opens that address or, when none is set, emits sigUrlClicked so the owner decides what
 * the link does.
 */
#include "ui/widgets/qcheckboxwithlink.h"

#include "ui_qcheckboxwithlink.h"

#include <QDebug>
#include <QDesktopServices>
#include <QEvent>
#include <QUrl>

QCheckboxWithLink::QCheckboxWithLink(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::QCheckboxWithLink)
{
    ui->setupUi(this);
    ui->gridLayout->setSpacing(0);
    ui->label->installEventFilter(this);
    ui->label_spacer->hide();
}

QCheckboxWithLink::~QCheckboxWithLink()
{
    delete ui;
}

void QCheckboxWithLink::setTexts(const QString& checkboxText, const QString& linkText, const QString& url)
{
    m_url = url;
    ui->checkBox->setText(checkboxText);
    ui->label->setText(linkText);
    ui->label->setCursor(Qt::PointingHandCursor);
}

QCheckBox* QCheckboxWithLink::checkBox() const
{
    return ui->checkBox;
}

bool QCheckboxWithLink::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->label && event->type() == QEvent::MouseButtonPress) {
        // An empty address leaves the reaction to whoever listens to the signal.
        if (m_url.isEmpty()) {
            emit sigUrlClicked();
        } else {
            // Tolerant parsing accepts loosely written addresses instead of rejecting them
            // outright.
            const QUrl url(m_url, QUrl::TolerantMode);
            // Only web pages go to the browser; anything else could run a program.
            const QString scheme = url.scheme().toLower();
            if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
                QDesktopServices::openUrl(url);
            else
                qWarning() << "link not opened, not a web address:" << url.toString();
        }
        // Returning true consumes the press, so the label does not handle it as well.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
