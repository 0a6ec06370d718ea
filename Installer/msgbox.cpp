/*
 * Builds the frameless message card: a background widget holding a centred, word-wrapped label
 * above a row of two buttons, where the first accepts the dialog and the second rejects it. The
 * shape chosen at construction fixes the size and margins. setText, setButtonTexts and
 * setButtonsVisible change the card afterwards. Escape is swallowed, so only a button ends exec().
 */
#include "msgbox.h"

#include "linux/qttheme.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

MsgBox::MsgBox(bool is_square, QWidget* parent)
    : QDialog(parent)
{
    setObjectName("MsgBox");
    auto* outer = new QGridLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_bg = new QWidget(this);
    m_bg->setObjectName("widget_bg");
    outer->addWidget(m_bg);
    auto* bgLayout = new QVBoxLayout(m_bg);
    m_label = new QLabel(m_bg);
    m_label->setObjectName("label");
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setWordWrap(true);
    bgLayout->addWidget(m_label, 1);
    m_btm = new QWidget(m_bg);
    m_btm->setObjectName("widget_btm");
    auto* btm = new QHBoxLayout(m_btm);
    btm->setContentsMargins(0, 0, 0, 0);
    // The stretch ahead of the buttons pushes both to the right end of the row.
    btm->addStretch();
    m_ok = new QPushButton(m_btm);
    m_ok->setObjectName("pushButton_ok");
    m_cancel = new QPushButton(m_btm);
    m_cancel->setObjectName("pushButton_cancel");
    m_ok->setProperty("kind", "primary");
    m_cancel->setProperty("kind", "secondary");
    btm->addWidget(m_ok);
    btm->addWidget(m_cancel);
    bgLayout->addWidget(m_btm);

    setWindowFlags(Qt::FramelessWindowHint);
    theme::setTranslucentOrCutToShape(this);
    if (is_square) {
        setFixedSize(505, 276);
        bgLayout->setContentsMargins(95, 40, 50, 30);
        m_bg->setProperty("is_square", true);
    } else {
        setFixedSize(604, 147);
        bgLayout->setContentsMargins(50, 15, 50, 15);
    }
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // These are the default texts. The second button is only ever hidden by an empty cancel text
    // and only shown again through setButtonsVisible; a later non-empty text does not bring it
    // back.
    setButtonTexts(tr("Okay"), tr("Cancel"));
}

void MsgBox::setText(const QString& text)
{
    // Rich text is left-aligned and vertically centred, and plain text keeps the centred
    // alignment. The alignment is never set back, so plain text given later to the same card stays
    // left-aligned.
    if (Qt::mightBeRichText(text))
        m_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_label->setText(text);
}

void MsgBox::setButtonTexts(const QString& ok, const QString& cancel)
{
    m_ok->setText(ok);
    m_cancel->setText(cancel);
    if (cancel.isEmpty())
        m_cancel->hide();
}

void MsgBox::setButtonsVisible(bool ok, bool cancel)
{
    m_ok->setVisible(ok);
    m_cancel->setVisible(cancel);
}

void MsgBox::keyPressEvent(QKeyEvent* event)
{
    // Escape is accepted and dropped, so QDialog never turns it into reject(). Every other key,
    // Enter included, goes on to QDialog.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
