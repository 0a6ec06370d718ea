/*
 * Runs the settings dialog, a frameless tool window whose navigation buttons form an exclusive
 * group. Each button selects a page in a stacked widget; the page is built and wired on its first
 * selection. Okay emits sigSaveIni and closes, Apply is wired straight to each page's SaveIni and
 * disables itself, and a page's sigIniChanged enables Apply again. An event filter on the page
 * buttons adds a white glow while the pointer hovers. Reset asks the System page to show its
 * defaults.
 */
#include "ui/settings/maininiwnd.h"

#include "ui_maininiwnd.h"

#include "component/datacollector.h"
#include "component/inimanager.h"
#include "ui/settings/iniwnd4debug.h"
#include "ui/settings/maininiwnd4game.h"
#include "ui/settings/maininiwnd4sys.h"
#include "ui/launcherresources.h"

#include "linux/qttheme.h"

#include <QButtonGroup>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPushButton>

MainIniWnd::MainIniWnd(QWidget* parent)
    : QDialog(parent)
    , m_navGroup(new QButtonGroup(this))
    , ui(new Ui::MainIniWnd)
{
    initLauncherResources();
    ui->setupUi(this);

    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    theme::setTranslucentOrCutToShape(this);
    ui->gridLayout->setContentsMargins(0, 0, 0, 0);
    ui->gridLayout_bg->setContentsMargins(70, 38, 65, 63);
    ui->gridLayout_bg->setSpacing(0);
    ui->gridLayout_nav->setContentsMargins(0, 50, 0, 10);

    // Reset shares the buttons' look but is no page, so it leaves the group.
    const QList<QPushButton*> navButtons = ui->widget_nav->findChildren<QPushButton*>();
    // Buttons start unchecked, so the first real selection emits toggled(true) and builds its
    // page.
    for (QPushButton* button : navButtons) {
        button->setCheckable(true);
        button->setChecked(false);
        m_navGroup->addButton(button);
    }
    m_navGroup->setExclusive(true);
    // removeButton runs before the filter loop below, so Reset also gets no hover glow.
    m_navGroup->removeButton(ui->pushButton_reset);

    connect(m_navGroup, QOverload<QAbstractButton*, bool>::of(&QButtonGroup::buttonToggled), this,
            &MainIniWnd::onNavBtnClicked);

    ui->pushButton_apply->setEnabled(false);
    ui->pushButton_ok->setProperty("kind", "primary");

    // The dialog's title, in the panel's header band above the pages.
    auto* title = new QLabel(tr("Settings"), ui->widget_bg);
    title->setObjectName(QStringLiteral("label_title"));
    title->setGeometry(24, 8, 300, 28);
    title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    for (QAbstractButton* button : m_navGroup->buttons())
        button->installEventFilter(this);

    // Clicks count even on the page already shown, which emits no toggled signal and builds
    // nothing.
    connect(ui->pushButton_nav_game, &QPushButton::clicked, this,
            [] { ++DataCollector::instance()->gameSettingClicks; });
    connect(ui->pushButton_nav_sys, &QPushButton::clicked, this,
            [] { ++DataCollector::instance()->setSystemSetupClicks; });

    // Installation-wide on purpose: a tester's per-user file cannot unlock it.
    const bool debugVisible =
        IniManager::CommInstance()->value(QStringLiteral("debug/visible"), false).toBool();
    ui->pushButton_nav_debug->setVisible(debugVisible);
    ui->pushButton_nav_game->hide();

    // Completes once the event loop runs, so the System page is built inside exec().
    ui->pushButton_nav_sys->animateClick(0);
}

MainIniWnd::~MainIniWnd()
{
    delete ui;
}

QWidget* MainIniWnd::findPage(const QString& className)
{
    for (int i = 0; i < ui->stackedWidget->count(); ++i) {
        QWidget* page = ui->stackedWidget->widget(i);
        if (className == QLatin1String(page->metaObject()->className()))
            return page;
    }
    return nullptr;
}

void MainIniWnd::on_pushButton_ok_clicked()
{
    emit sigSaveIni();
    close();
}

void MainIniWnd::on_pushButton_cancel_clicked()
{
    close();
}

void MainIniWnd::on_pushButton_apply_clicked()
{
    // The pages' SaveIni slots hang on the same clicked signal and run after this.
    ui->pushButton_apply->setEnabled(false);
}

void MainIniWnd::on_pushButton_reset_clicked()
{
    // Does nothing when the System page has not been built. Reset only changes what the page
    // shows; its clicks and box changes emit sigIniChanged, so Apply turns on, and the defaults
    // are written only by Apply or Okay.
    if (MainIniWnd4Sys* sys = findChild<MainIniWnd4Sys*>())
        sys->ResetIni();
}

void MainIniWnd::onNavBtnClicked(QAbstractButton* button, bool checked)
{
    // The exclusive group also reports the button it unchecks.
    if (!checked)
        return;

    QString className;
    if (button == ui->pushButton_nav_game)
        className = QStringLiteral("MainIniWnd4Game");
    else if (button == ui->pushButton_nav_sys)
        className = QStringLiteral("MainIniWnd4Sys");
    else if (button == ui->pushButton_nav_debug)
        className = QStringLiteral("IniWnd4Debug");
    else
        return;

    // A page found here was wired when it was created, so the connections below are made once per
    // page and SaveIni runs once per click.
    QWidget* page = findPage(className);
    if (!page) {
        if (button == ui->pushButton_nav_game)
            page = new MainIniWnd4Game(nullptr);
        else if (button == ui->pushButton_nav_sys)
            page = new MainIniWnd4Sys(nullptr);
        else
            page = new IniWnd4Debug(nullptr);
        // Every page offers the same contract: SaveIni and sigIniChanged.
        connect(ui->pushButton_apply, SIGNAL(clicked()), page, SLOT(SaveIni()));
        connect(this, SIGNAL(sigSaveIni()), page, SLOT(SaveIni()));
        connect(page, SIGNAL(sigIniChanged()), this, SLOT(onIniChanged()));
    }
    // Only a freshly created page is missing from the stack; a found one already sits in it.
    if (ui->stackedWidget->indexOf(page) < 0)
        ui->stackedWidget->addWidget(page);
    ui->stackedWidget->setCurrentWidget(page);
}

void MainIniWnd::onIniChanged()
{
    ui->pushButton_apply->setEnabled(true);
}

bool MainIniWnd::eventFilter(QObject* watched, QEvent* event)
{
    QAbstractButton* button = qobject_cast<QAbstractButton*>(watched);
    if (button && m_navGroup->buttons().contains(button)) {
        if (event->type() == QEvent::HoverMove) {
            // A new effect is made on every hover move; because setGraphicsEffect frees the last
            // one, each button holds one at a time.
            auto* glow = new QGraphicsDropShadowEffect(this);
            glow->setColor(QColor("white"));
            glow->setBlurRadius(20);
            glow->setOffset(0, 0);
            // Replaces and deletes the button's previous effect.
            button->setGraphicsEffect(glow);
        } else if (event->type() == QEvent::HoverLeave) {
            if (QGraphicsEffect* effect = button->graphicsEffect())
                effect->deleteLater();
        }
    }
    // Never consumes the event, so the buttons keep their own hover handling.
    return false;
}
