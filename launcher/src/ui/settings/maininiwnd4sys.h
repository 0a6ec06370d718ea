#pragma once

#include <QMap>
#include <QString>
#include <QWidget>

namespace Ui {
class MainIniWnd4Sys;
}

// The "System" settings page: stream settings of the signed-in user, auto
// start and what closing the main window does. Shows the stored values when
// built; writes only in SaveIni.
class MainIniWnd4Sys : public QWidget
{
    Q_OBJECT
public:
    explicit MainIniWnd4Sys(QWidget* parent = nullptr);
    ~MainIniWnd4Sys() override;

    void LoadIni();
    // Shows the defaults without writing them.
    void ResetIni();

public slots:
    void SaveIni();

signals:
    void sigIniChanged();

private:
    // Display text (as translated and shown) -> stored value.
    QMap<QString, QString> resolutionOptions() const;
    QMap<QString, QString> decoderOptions() const;
    QMap<QString, QString> encoderOptions() const;
    QMap<QString, QString> pushRateOptions() const;
    QMap<QString, int> windowModeOptions() const;

    // Shows the values that read(key) gives; shared by loading and reset.
    template <class Read>
    void showValues(Read read);
    void showCloseBehavior(int behavior, bool byClick);

    Ui::MainIniWnd4Sys* ui;
};
