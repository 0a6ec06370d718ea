#pragma once

#include <QMap>
#include <QWidget>

class QRadioButton;

namespace Ui {
class MainIniWnd4Game;
}

// The "Game" settings page: the user's picture quality, 1 to 7. The player
// chooses it on the main window, so the page is built but never offered.
class MainIniWnd4Game : public QWidget
{
    Q_OBJECT
public:
    explicit MainIniWnd4Game(QWidget* parent = nullptr);
    ~MainIniWnd4Game() override;

public slots:
    void SaveIni();

signals:
    void sigIniChanged();

private:
    QMap<QRadioButton*, int> qualityButtons() const;

    Ui::MainIniWnd4Game* ui;
};
