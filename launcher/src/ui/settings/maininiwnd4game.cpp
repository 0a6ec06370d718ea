/*
 * Shows and stores the user's picture quality as seven radio buttons, each tied to a value from 1
 * to 7 by qualityButtons. A click emits sigIniChanged, and SaveIni writes the checked button's
 * value.
 */
#include "ui/settings/maininiwnd4game.h"

#include "ui_maininiwnd4game.h"

#include "component/inimanager.h"

namespace {
const QString kPictureQuality = QStringLiteral("game/picture_quality");
}

MainIniWnd4Game::MainIniWnd4Game(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::MainIniWnd4Game)
{
    ui->setupUi(this);
    ui->gridLayout_3->setContentsMargins(10, 30, 0, 0);
    ui->gridLayout_qiq->setContentsMargins(9, 25, 9, 9);
    ui->gridLayout_qiq->setSpacing(15);

    const int quality =
        IniManager::UserInstance->value(kPictureQuality, QVariant()).toInt();
    const QMap<QRadioButton*, int> buttons = qualityButtons();
    // A missing or unknown stored value, such as 0 when the key is absent, matches no button and
    // selects "efficient", value 5.
    QRadioButton* shown = buttons.key(quality, nullptr);
    (shown ? shown : ui->radioButton_efficient)->setChecked(true);

    for (QRadioButton* button : buttons.keys())
        connect(button, &QRadioButton::clicked, this, &MainIniWnd4Game::sigIniChanged);

    ui->groupBox_image_quality->hide();
}

MainIniWnd4Game::~MainIniWnd4Game()
{
    delete ui;
}

QMap<QRadioButton*, int> MainIniWnd4Game::qualityButtons() const
{
    return {{ui->radioButton_minimalist, 1}, {ui->radioButton_simple, 2}, {ui->radioButton_balanced, 3}, {ui->radioButton_beautiful, 4}, {ui->radioButton_efficient, 5}, {ui->radioButton_movie, 6}, {ui->radioButton_extreme, 7}};
}

void MainIniWnd4Game::SaveIni()
{
    const QMap<QRadioButton*, int> buttons = qualityButtons();
    // The first checked button found supplies the value; with none checked, nothing is written.
    for (auto it = buttons.constBegin(); it != buttons.constEnd(); ++it) {
        if (it.key()->isChecked()) {
            IniManager::UserInstance->setValue(kPictureQuality, it.value());
            return;
        }
    }
}
