#pragma once

#include <QPlainTextEdit>

// A plain-text editor that holds at most 200 characters: typing stops at the
// limit (Backspace and Delete still work) and a longer paste is cut back.
class TextEditEx : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit TextEditEx(QWidget* parent = nullptr);

    quint16 maxLength() const { return m_maxLength; }

public slots:
    void onTextChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    const quint16 m_maxLength;
};
