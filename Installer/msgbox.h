#pragma once

#include <QDialog>

class QKeyEvent;
class QLabel;
class QPushButton;
class QWidget;

// The message card shared with the launcher: one word-wrapped message and at
// most two buttons. exec() gives Accepted after the first button, Rejected
// after the second; Escape does nothing.
class MsgBox : public QDialog
{
    Q_OBJECT
public:
    MsgBox(bool is_square, QWidget* parent);

    void setText(const QString& text);
    // An empty second text hides the second button.
    void setButtonTexts(const QString& ok, const QString& cancel);
    void setButtonsVisible(bool ok, bool cancel);

    QLabel* label() const { return m_label; }
    QPushButton* okButton() const { return m_ok; }
    QPushButton* cancelButton() const { return m_cancel; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

    QWidget* m_bg;
    QWidget* m_btm;
    QLabel* m_label;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};
