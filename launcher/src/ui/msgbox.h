#pragma once

#include <QDialog>

class QKeyEvent;
class QShowEvent;

namespace Ui {
class MsgBox;
}

// The launcher's modal message box: a frameless, translucent card with one
// word-wrapped message and at most two buttons ("Okay", "Cancel"). The shape
// is chosen once: a wide strip, or a square card for longer messages (the
// style sheet tells them apart by the property "is_square" of widget_bg).
// exec() gives Accepted after "Okay", Rejected after "Cancel" or a close
// through the window system; Escape does nothing.
class MsgBox : public QDialog
{
    Q_OBJECT
public:
    MsgBox(bool is_square, QWidget* parent);
    ~MsgBox() override;

    // Rich text is laid out from the left; plain text keeps the alignment.
    void setText(const QString& text);
    // An empty cancel text hides the cancel button for good.
    void setButtonTexts(const QString& ok, const QString& cancel);
    void setButtonsVisible(bool ok, bool cancel);

private slots:
    void on_pushButton_ok_clicked();
    void on_pushButton_cancel_clicked();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Lays the message out over balanced lines once the card has its size.
    void showEvent(QShowEvent* event) override;

private:
    void balanceLines();

    Ui::MsgBox* ui;
};

// The key handling shared by the launcher's one-question dialogs: Escape is
// swallowed (kept accepted, so it reaches no parent either). Returns true
// when the key was swallowed; otherwise the caller hands it to its base.
bool swallowEscapeKey(QKeyEvent* event);
