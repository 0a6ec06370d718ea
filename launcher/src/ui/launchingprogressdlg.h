#pragma once

#include <QDialog>
#include <QString>

class AniProgressBar;

namespace Ui {
class LaunchingProgressDlg;
}

// The animated bar shown while a game session is being prepared. The opener
// resets it with onUpdateValue(text, 0) and drives the bar directly.
class LaunchingProgressDlg : public QDialog
{
    Q_OBJECT
public:
    explicit LaunchingProgressDlg(QWidget* parent);
    ~LaunchingProgressDlg() override;

    AniProgressBar* progressBar();

public slots:
    void onUpdateValue(QString t, int v);

private:
    Ui::LaunchingProgressDlg* ui;
};
