#include "ui/msgbox.h"

#include "ui_msgbox.h"

#include "linux/qttheme.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QTextDocument>

MsgBox::MsgBox(bool is_square, QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::MsgBox)
{
    ui->setupUi(this);

    // The dialog type flag is dropped on purpose: the card draws its own frame.
    setWindowFlags(Qt::FramelessWindowHint);
    theme::setTranslucentOrCutToShape(this);
    layout()->setContentsMargins(0, 0, 0, 0);

    if (is_square) {
        setFixedSize(505, 276);
        ui->widget_bg->layout()->setContentsMargins(95, 40, 50, 30);
        // Set before the first polish, so the square background applies as is.
        ui->widget_bg->setProperty("is_square", true);
    } else {
        setFixedSize(604, 147);
        ui->widget_bg->layout()->setContentsMargins(50, 15, 50, 15);
    }

    ui->widget_content->layout()->setContentsMargins(0, 0, 0, 0);
    ui->widget_content->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);
    ui->widget_btm->layout()->setContentsMargins(0, 0, 0, 0);

    ui->label->setAlignment(Qt::AlignCenter);
    ui->label->setWordWrap(true);

    setButtonTexts(tr("Okay"), tr("Cancel"));
    ui->pushButton_ok->setProperty("kind", "primary");
}

MsgBox::~MsgBox()
{
    delete ui;
}

void MsgBox::setText(const QString& text)
{
    if (Qt::mightBeRichText(text))
        ui->label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    ui->label->setText(text);
    ui->label->setMaximumWidth(QWIDGETSIZE_MAX);
    if (isVisible())
        balanceLines();
}

void MsgBox::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    balanceLines();
}

// A wrapped message whose last line holds a word or two (a lone "持！")
// reads as a mistake. Narrow the label to the least width that still needs
// no more lines than the full width, so every line carries its share.
void MsgBox::balanceLines()
{
    QLabel* label = ui->label;
    label->setMaximumWidth(QWIDGETSIZE_MAX);
    if (Qt::mightBeRichText(label->text()))
        return;
    // The label may take the whole width of its panel, less its own margins.
    const QMargins margins = label->contentsMargins();
    const int extra = margins.left() + margins.right();
    const QMargins panel = ui->widget_content->layout()->contentsMargins();
    const int room = ui->widget_content->contentsRect().width() - panel.left() - panel.right() - extra;
    const QString text = label->text();
    if (room <= 0)
        return;
    const QFontMetrics fm(label->font());
    const int flags = int(label->alignment()) | Qt::TextWordWrap;
    const auto bounds = [&](int width) { return fm.boundingRect(QRect(0, 0, width, 1 << 16), flags, text); };
    const int full = bounds(room).height();
    if (full < 2 * fm.lineSpacing())
        return;
    int low = 1;
    int high = room;
    while (low < high) {
        const int mid = (low + high) / 2;
        const QRect r = bounds(mid);
        // A word wider than the width overruns it rather than adding a line.
        if (r.height() <= full && r.width() <= mid)
            high = mid;
        else
            low = mid + 1;
    }
    label->setMaximumWidth(low + extra);
}

void MsgBox::setButtonTexts(const QString& ok, const QString& cancel)
{
    ui->pushButton_ok->setText(ok);
    ui->pushButton_cancel->setText(cancel);
    if (cancel.isEmpty())
        ui->pushButton_cancel->hide();
}

void MsgBox::setButtonsVisible(bool ok, bool cancel)
{
    ui->pushButton_ok->setVisible(ok);
    ui->pushButton_cancel->setVisible(cancel);
}

void MsgBox::on_pushButton_ok_clicked()
{
    accept();
}

void MsgBox::on_pushButton_cancel_clicked()
{
    reject();
}

void MsgBox::keyPressEvent(QKeyEvent* event)
{
    if (!swallowEscapeKey(event))
        QDialog::keyPressEvent(event);
}

bool swallowEscapeKey(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Escape)
        return false;
    event->accept();
    return true;
}
