/*
 * Caps a plain-text editor at m_maxLength characters in two ways. keyPressEvent refuses keys other
 * than Backspace and Delete once the limit is reached. onTextChanged trims longer text, such as a
 * paste, back to its first m_maxLength characters.
 */
#include "ui/widgets/texteditex.h"

#include <QKeyEvent>

TextEditEx::TextEditEx(QWidget* parent)
    : QPlainTextEdit(parent)
    , m_maxLength(200)
{
    connect(this, &QPlainTextEdit::textChanged, this, &TextEditEx::onTextChanged);
}

void TextEditEx::keyPressEvent(QKeyEvent* event)
{
    if (toPlainText().length() >= m_maxLength && event->key() != Qt::Key_Backspace &&
        event->key() != Qt::Key_Delete) {
        event->ignore();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void TextEditEx::onTextChanged()
{
    const QString text = toPlainText();
    if (text.length() <= m_maxLength)
        return;
    // Clearing and appending re-enters here with a text that fits.
    clear();
    appendPlainText(text.left(m_maxLength));
}
