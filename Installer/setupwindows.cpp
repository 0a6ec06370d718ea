/*
 * Builds the setup's pages and dialogs in code: an agreement dialog whose text comes from a
 * resource picked by the installed translation, a progress page whose percent label follows the
 * animated bar, a finished page that shows success or a failure reason, and a setup-sized message
 * box. Each clickable button gets an object name so that connectSlotsByName can wire the matching
 * on_<name>_clicked slot. ProgressWnd takes fractions through updatePercentValue, and FinishedWnd
 * reports the player's choice through sigClose.
 */
#include "setupwindows.h"

#include "aniprogressbar.h"

#include "linux/qttheme.h"

#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>

namespace {

// The agreement in the language the window speaks. The translation names
// that language (as Qt's own translations name their layout direction), so
// the text follows whichever translation is installed.
QString agreementResource()
{
    // Translators give this string the language code. An untranslated run gets "en", and every
    // code other than zh_CN falls back to the English resource.
    const QString language = AgreementsDlg::tr("en", "language of the agreement text");
    if (language == QLatin1String("zh_CN"))
        return QStringLiteral(":/agreements_zh_CN.txt");
    return QStringLiteral(":/agreements.txt");
}

}  // namespace

AgreementsDlg::AgreementsDlg(QWidget* parent)
    : QDialog(parent)
{
    setObjectName("AgreementsDlg");
    auto* outer = new QGridLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* bg = new QWidget(this);
    bg->setObjectName("widget_bg");
    outer->addWidget(bg);
    auto* inner = new QGridLayout(bg);
    // The 85-pixel top margin keeps the layout below the title's band.
    inner->setContentsMargins(50, 85, 50, 32);
    inner->setSpacing(15);
    // The title sits in the picture's header band, above the scrolling text.
    auto* title = new QLabel(tr("Nimbra user agreement"), bg);
    title->setObjectName("label_title");
    title->setProperty("role", "title");
    // The title is placed by geometry, not by the layout: the width is the dialog's 562 minus the
    // two 50-pixel side margins, which is 462, and the height is 60, inside the top margin.
    title->setGeometry(50, 0, 562 - 100, 60);
    title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_browser = new QTextBrowser(bg);
    m_browser->setObjectName("textBrowser");
    // Its text starts where the title does.
    m_browser->document()->setDocumentMargin(0);
    inner->addWidget(m_browser, 0, 0);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* button = new QPushButton(tr("Okay"), bg);
    button->setObjectName("pushButton");
    button->setProperty("kind", "primary");
    row->addWidget(button);
    row->addStretch();
    inner->addLayout(row, 1, 0);

    setWindowFlags(Qt::FramelessWindowHint | Qt::Tool);
    theme::setTranslucentOrCutToShape(this);
    setFixedSize(562, 418);

    // When the resource cannot be opened, the browser stays empty and the dialog still shows.
    QFile text(agreementResource());
    if (text.open(QIODevice::ReadOnly))
        m_browser->setPlainText(QString::fromUtf8(text.readAll()));
    // This must come after the button is created and named "pushButton", or on_pushButton_clicked
    // stays unconnected.
    QMetaObject::connectSlotsByName(this);
}

void AgreementsDlg::on_pushButton_clicked()
{
    close();
}

ProgressWnd::ProgressWnd(QWidget* parent)
    : QWidget(parent)
{
    setObjectName("ProgressWnd");
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(60, 370, 60, 0);
    auto* column = new QVBoxLayout;
    m_bar = new AniProgressBar(this);
    m_bar->setObjectName("progressBar");
    // The range holds hundredths of a percent, so a step's fraction maps finely, for example
    // 0.4567 becomes 4567.
    m_bar->setRange(0, 10000);
    m_bar->setValue(0);
    column->addWidget(m_bar);
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(tr("Installing"), this);
    label->setObjectName("label");
    row->addWidget(label);
    row->addStretch();
    m_percent = new QLabel(this);
    m_percent->setObjectName("label_percent");
    // The label updates on every value the animated bar passes through, not only on the target.
    connect(m_bar, &QProgressBar::valueChanged, this, &ProgressWnd::showBarValue);
    row->addWidget(m_percent);
    column->addLayout(row);
    column->addStretch();
    grid->addLayout(column, 0, 0);
}

void ProgressWnd::updatePercentValue(double percent)
{
    // The fraction is scaled and truncated, for example 0.4567 becomes 4567.
    m_bar->setValueAnimated(int(percent * 10000));
    // Refreshes the label at once rather than waiting for the bar to emit a change.
    showBarValue();
}

void ProgressWnd::showBarValue()
{
    // The words follow the gliding bar, so they never claim more than it
    // shows; they end on the step's own figure.
    m_percent->setText(QString::number(m_bar->value() / 100.0, 'f', 0) + "%");
}

FinishedWnd::FinishedWnd(QWidget* parent)
    : QWidget(parent)
{
    setObjectName("FinishedWnd");
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 300, 60, 0);
    grid->setSpacing(20);
    // The line that says how the install ended, aligned with the progress
    // page's bar, above the buttons; after a failure the reason below it.
    auto* lines = new QVBoxLayout;
    lines->setContentsMargins(60, 0, 0, 0);
    lines->setSpacing(6);
    m_title = new QLabel(this);
    m_title->setObjectName("label_finished");
    m_title->setProperty("role", "title");
    m_reason = new QLabel(this);
    m_reason->setObjectName("label_reason");
    m_reason->setProperty("role", "error");
    m_reason->setWordWrap(true);
    lines->addWidget(m_title);
    lines->addWidget(m_reason);
    grid->addLayout(lines, 0, 0, 1, 3);
    grid->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 0);
    auto* done = new QPushButton(tr("Done"), this);
    done->setObjectName("pushButton_done");
    done->setProperty("kind", "secondary");
    m_start = new QPushButton(tr("Start"), this);
    m_start->setObjectName("pushButton_start");
    m_start->setProperty("kind", "primary");
    grid->addWidget(done, 1, 1);
    grid->addWidget(m_start, 1, 2);
    grid->setRowStretch(2, 1);
    // Wires on_pushButton_done_clicked and on_pushButton_start_clicked through the object names
    // set above.
    QMetaObject::connectSlotsByName(this);
    // Starts in the success state: the reason is hidden and Start is shown.
    showOutcome(QString());
}

void FinishedWnd::showOutcome(const QString& failure)
{
    const bool failed = !failure.isEmpty();
    m_title->setText(failed ? tr("Nimbra could not be installed") : tr("Nimbra has been installed"));
    m_reason->setText(failure);
    m_reason->setVisible(failed);
    // After a failure only Done remains.
    m_start->setVisible(!failed);
}

void FinishedWnd::on_pushButton_done_clicked()
{
    // False tells the receiver not to start the game; the Start button sends true.
    emit sigClose(false);
}

void FinishedWnd::on_pushButton_start_clicked()
{
    emit sigClose(true);
}

MsgBox4Setup::MsgBox4Setup(bool is_square)
    : MsgBox(is_square, nullptr)
{
    // Adds Qt::Tool while keeping the flags MsgBox already set.
    setWindowFlags(windowFlags() | Qt::Tool);
    setFixedSize(610, 272);
    m_bg->layout()->setContentsMargins(0, 80, 0, 0);
    m_btm->layout()->setContentsMargins(0, 0, 60, 60);
}
