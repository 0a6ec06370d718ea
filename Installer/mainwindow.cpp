/*
 * Builds the Installer's frameless window: a start page for the folder, options and agreement,
 * with the progress and finished pages added to the stacked widget when first needed. An install
 * runs an InstallHelper on its own CThread; its progress is queued to the progress page, its
 * failure text lands in m_failure, and its destruction calls onProgressDone, which reads m_failure
 * to choose the outcome. In unattended runs playerAnswers turns each question or warning into a
 * recorded failure and a deferred close instead of a dialog. Whether the window may close is
 * decided in mayClose.
 */
#include "mainwindow.h"

#include "installhelper.h"
#include "osutil.h"
#include "setupwindows.h"
#include "unpacker.h"
#include "utilities.h"

#include "linux/cthread.h"
#include "linux/qttheme.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QStorageInfo>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QtDebug>

namespace {
// Needed when the package cannot be measured.
constexpr qint64 kDefaultRequiredMb = 80;

// Megabytes the unpacked package takes, rounded up.
qint64 requiredMegabytes()
{
    // Rounds up to whole megabytes: 1 byte gives 1 MB, 1048577 bytes give 2 MB.
    const quint64 bytes = Unpacker::packageUnpackedSize();
    if (bytes == 0)
        return kDefaultRequiredMb;
    return qint64((bytes + 1024 * 1024 - 1) / (1024 * 1024));
}
}  // namespace

MainWindow::MainWindow(QWidget* parent, bool unattended)
    : QMainWindow(parent)
    , m_unattended(unattended)
{
    setObjectName("MainWindow");
    // The proposed folder; the player may change it through the chooser only.
    m_destination = defaultInstallLocation();
    m_requiredMb = requiredMegabytes();

    m_bg = new QWidget(this);
    m_bg->setObjectName("widget_bg");
    setCentralWidget(m_bg);
    auto* bgLayout = new QVBoxLayout(m_bg);
    bgLayout->setContentsMargins(0, 0, 0, 0);

    m_title = new QWidget(m_bg);
    m_title->setObjectName("widget_title");
    auto* titleLayout = new QHBoxLayout(m_title);
    titleLayout->setContentsMargins(0, 50, 40, 0);
    titleLayout->addStretch();
    auto* minButton = new QPushButton(m_title);
    minButton->setObjectName("pushButton_min");
    minButton->setToolTip(tr("Minimize"));
    auto* closeButton = new QPushButton(m_title);
    closeButton->setObjectName("pushButton_close");
    closeButton->setToolTip(tr("Close"));
    titleLayout->addWidget(minButton);
    titleLayout->addWidget(closeButton);
    bgLayout->addWidget(m_title);

    m_stack = new QStackedWidget(m_bg);
    m_stack->setObjectName("stackedWidget");
    bgLayout->addWidget(m_stack, 1);
    auto* start = new QWidget;
    start->setObjectName("page_startup");
    auto* startLayout = new QVBoxLayout(start);

    auto* pathWidget = new QWidget(start);
    pathWidget->setObjectName("widget_path");
    pathWidget->setFixedHeight(300);
    auto* pathGrid = new QGridLayout(pathWidget);
    pathGrid->setContentsMargins(0, 190, 0, 0);
    pathGrid->setVerticalSpacing(6);
    auto* indicator = new QLabel(tr("Install Path:"), pathWidget);
    indicator->setObjectName("label_path_indicator");
    m_path = new QLineEdit(pathWidget);
    m_path->setObjectName("lineEdit_path");
    m_path->setReadOnly(true);
    m_path->setTextMargins(9, 0, 0, 0);
    m_path->setFixedSize(370, 30);
    m_path->setContextMenuPolicy(Qt::NoContextMenu);
    m_choose = new QPushButton(pathWidget);
    m_choose->setObjectName("pushButton_choose_path");
    m_choose->setFixedSize(45, 30);
    m_choose->setToolTip(tr("Choose a directory"));
    m_disk = new QLabel(pathWidget);
    m_disk->setObjectName("label_disk_storage");
    m_disk->setProperty("role", "caption");
    pathGrid->addWidget(indicator, 0, 1);
    pathGrid->addWidget(m_path, 1, 1);
    pathGrid->addWidget(m_choose, 1, 2);
    pathGrid->addWidget(m_disk, 2, 1, 1, 2);
    pathGrid->setColumnStretch(0, 1);
    pathGrid->setColumnStretch(3, 1);
    startLayout->addWidget(pathWidget);

    auto* btm = new QWidget(start);
    btm->setObjectName("widget_btm");
    auto* btmLayout = new QHBoxLayout(btm);
    btmLayout->setContentsMargins(40, 15, 45, 50);
    auto* options = new QVBoxLayout;
    m_qlb = new QCheckBox(tr("Add to the Start menu"), btm);
    m_qlb->setObjectName("checkBox_qlb");
    m_shortcuts = new QCheckBox(tr("Generate shortcuts"), btm);
    m_shortcuts->setObjectName("checkBox_shortcuts");
    auto* agreeRow = new QHBoxLayout;
    m_agree = new QCheckBox(tr("I accept"), btm);
    m_agree->setObjectName("checkBox_agreements");
    m_agreeLink = new QLabel(tr("agreement"), btm);
    m_agreeLink->setObjectName("label_agreements");
    m_agreeLink->setProperty("role", "link");
    m_agreeLink->setCursor(Qt::PointingHandCursor);
    agreeRow->addWidget(m_agree);
    agreeRow->addWidget(m_agreeLink);
    agreeRow->addStretch();
    options->addWidget(m_qlb);
    options->addWidget(m_shortcuts);
    options->addLayout(agreeRow);
    btmLayout->addLayout(options);
    btmLayout->addStretch();
    m_install = new QPushButton(tr("Install now"), btm);
    m_install->setObjectName("pushButton_install");
    m_install->setProperty("kind", "primary");
    btmLayout->addWidget(m_install);
    startLayout->addWidget(btm);
    startLayout->addStretch();
    m_stack->addWidget(start);

    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    theme::setTranslucentOrCutToShape(this);
    setFixedSize(678, 549);
    // Connects each on_<objectName>_<signal> slot, so it needs the object names set above and must
    // come after every child is made.
    QMetaObject::connectSlotsByName(this);

    // The page index is kept as a property and the style repolished when it changes, so style
    // rules can differ per page.
    m_bg->setProperty("page_num", 0);
    m_title->installEventFilter(this);
    m_agreeLink->installEventFilter(this);
    m_qlb->setChecked(true);
    m_shortcuts->setChecked(true);
    m_agree->setChecked(true);
    m_path->setText(m_destination);
    updateInstallEnabled();
    // May already warn of low space here; unattended, that warning stops the run and sets
    // m_stopped before installWithoutAsking gets to run.
    updateDiskSpaceInfo();
}

QString MainWindow::normalizeChosenFolder(const QString& chosen)
{
    // Backslashes become slashes, a trailing slash is added, and the application's own folder name
    // is appended unless the path already ends with it in any case: "/home/p/Games" becomes
    // "/home/p/Games/<name>/".
    QString dir = chosen;
    dir.replace('\\', '/');
    if (!dir.endsWith('/'))
        dir += '/';
    const QString app = QCoreApplication::applicationName() + "/";
    if (!dir.endsWith(app, Qt::CaseInsensitive))
        dir += app;
    return dir;
}

qint64 MainWindow::freeMegabytes(const QString& path)
{
    // Paths starting with "//" and relative paths measure as 0, which is always below the
    // requirement and so brings the warning.
    if (path.startsWith("//") || !QDir::isAbsolutePath(path))
        return 0;
    // The folder itself may not exist yet: measure its nearest ancestor.
    QString probe = QDir::cleanPath(path);
    // Stops at "/" so a path with no existing part still ends on a measurable folder.
    while (!QFileInfo(probe).exists() && probe != "/")
        probe = QFileInfo(probe).absolutePath();
    const QStorageInfo volume(probe);
    if (!volume.isValid())
        return 0;
    return volume.bytesAvailable() / 1024 / 1024;
}

void MainWindow::updateDiskSpaceInfo()
{
    const qint64 freeMb = freeMegabytes(m_path->text());
    // Free space is shown in whole gigabytes, truncated: 1535 MB shows as 1GB.
    m_disk->setText(tr("Required:%1MB").arg(m_requiredMb) + QString(18, ' ') +
                    tr("Remain:%1GB").arg(freeMb / 1024));
    if (freeMb >= m_requiredMb)
        return;
    qInfo() << "updateDiskSpaceInfo:" << m_path->text() << freeMb << freeMb * 1024 * 1024;
    // Unattended, low space ends the run here with the warning text as its failure.
    if (!playerAnswers(tr("The storage is insufficient, please select again.")))
        return;
    {
        MsgBox4Setup box(false);
        box.setText(tr("The storage is insufficient, please select again."));
        box.setButtonTexts(tr("Reselect"), QString());
        OSUtil::centerOnWidget(&box, this);
        box.exec();
    }
    // Opens the chooser again once the player has read the warning.
    m_choose->animateClick(100);
}

void MainWindow::updateInstallEnabled()
{
    // Installing needs both the agreement accepted and a folder.
    m_install->setEnabled(m_agree->isChecked() && !m_path->text().isEmpty());
}

void MainWindow::on_lineEdit_path_textChanged(const QString&)
{
    updateInstallEnabled();
}

void MainWindow::on_checkBox_agreements_clicked(bool)
{
    updateInstallEnabled();
}

void MainWindow::on_pushButton_choose_path_clicked()
{
    // When an install is registered already, choosing another folder is refused and the existing
    // location is shown, elided in the middle to 250 pixels.
    const QString existing = getInstallLocation();
    if (!existing.isEmpty()) {
        if (!playerAnswers(tr("Nimbra is already installed on") + "\n" + existing))
            return;
        MsgBox4Setup box(false);
        box.setText(tr("Nimbra is already installed on") + "\n" +
                    QFontMetrics(box.label()->font()).elidedText(existing, Qt::ElideMiddle, 250));
        box.setButtonTexts(tr("Okay"), QString());
        OSUtil::centerOnWidget(&box, this);
        box.exec();
        return;
    }
    QFileDialog* chooser = makeFolderChooser(m_path->text());
    const bool picked = chooser->exec() == QDialog::Accepted && !chooser->selectedFiles().isEmpty();
    const QString chosen = picked ? chooser->selectedFiles().constFirst() : QString();
    delete chooser;
    // A cancelled dialog or an empty selection leaves the current folder as it is.
    if (chosen.isEmpty())
        return;
    m_path->setText(normalizeChosenFolder(chosen));
    updateDiskSpaceInfo();
}

QString MainWindow::chooserStart(const QString& destination)
{
    // cleanPath drops the trailing slash, so this starts at the folder above the destination:
    // "/home/p/Games/X/" starts at "/home/p/Games", or higher up while that is missing.
    QString dir = QFileInfo(QDir::cleanPath(destination)).absolutePath();
    while (!QFileInfo(dir).isDir() && dir != "/")
        dir = QFileInfo(dir).absolutePath();
    return dir;
}

QFileDialog* MainWindow::makeFolderChooser(const QString& destination)
{
    auto* chooser = new QFileDialog(this, tr("Choose a directory"), chooserStart(destination));
    chooser->setFileMode(QFileDialog::Directory);
    chooser->setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    chooser->setSizeGripEnabled(false);
    return chooser;
}

void MainWindow::on_pushButton_install_clicked()
{
    for (;;) {
        // Only a launcher that runs from the folder holds its files.
        const int count = Utilities::getRunningAppCount("Nimbra", m_path->text());
        if (count <= 0)
            break;
        qInfo() << "Nimbra is running, instance count" << count;
        if (!playerAnswers(tr("Nimbra is running, please exit and try again.")))
            return;
        MsgBox4Setup box(false);
        box.setText(tr("Nimbra is running, please exit and try again."));
        box.setButtonTexts(tr("Retry"), tr("Cancel"));
        OSUtil::centerOnWidget(&box, this);
        if (box.exec() != QDialog::Accepted)
            return;
    }
    // The folder is fixed here; later edits to the path do not reach the running helper.
    m_destination = m_path->text();
    // Cleared so that a failure from an earlier try does not mark this one as failed.
    m_failure.clear();
    // Made once; a later try reuses the same progress page.
    if (!m_progress) {
        m_progress = new ProgressWnd;
        m_stack->addWidget(m_progress);
    }
    m_stack->setCurrentWidget(m_progress);

    auto* thread = new CThread;
    auto* helper = new InstallHelper(m_destination, m_shortcuts->isChecked(), m_qlb->isChecked());
    helper->moveToThread(thread);
    // The thread goes when the helper is destroyed, and that same destruction reports the end of
    // the run.
    connect(helper, &QObject::destroyed, thread, &QObject::deleteLater);
    connect(helper, &QObject::destroyed, this, &MainWindow::onProgressDone);
    connect(helper, &InstallHelper::sigProgress, m_progress, &ProgressWnd::updatePercentValue,
            Qt::QueuedConnection);
    // Queued like the destruction that follows it, so it arrives first.
    connect(helper, &InstallHelper::sigFailed, this, [this](const QString& reason) { m_failure = reason; });
    thread->start(QThread::InheritPriority);
    // The helper lives on the new thread, so this call is queued there; run() works to the end,
    // then deleteLater brings the destroyed signal that onProgressDone waits on.
    QMetaObject::invokeMethod(helper, [helper] {
        helper->run();
        helper->deleteLater();
    });
}

void MainWindow::onProgressDone()
{
    // A run succeeded exactly when no failure text arrived before its end.
    m_installed = m_failure.isEmpty();
    if (!m_finished) {
        m_finished = new FinishedWnd;
        connect(m_finished, &FinishedWnd::sigClose, this, &MainWindow::onFinishClose);
        m_stack->addWidget(m_finished);
    }
    m_finished->showOutcome(m_failure);
    m_stack->setCurrentWidget(m_finished);
    // Set by installWithoutAsking, so an unattended install closes once its outcome is shown.
    if (m_closeWhenDone)
        closeWithoutAsking();
}

void MainWindow::onFinishClose(bool shoud_start_game)
{
    if (shoud_start_game && m_failure.isEmpty()) {
        // Started directly by path: no shell sees the text.
        const QString launcher = m_destination + "Nimbra";
        const bool ok = QProcess::startDetached(launcher, {}, m_destination);
        qInfo() << "installed, run launcher" << ok << OSUtil::quotedNativePath(launcher, false);
    }
    close();
}

void MainWindow::on_pushButton_close_clicked()
{
    close();
}

void MainWindow::closeWithoutAsking()
{
    // Set first so mayClose lets the close through without asking.
    m_closeConfirmed = true;
    close();
}

bool MainWindow::playerAnswers(const QString& text)
{
    // Attended, the caller shows its dialog itself.
    if (!m_unattended)
        return true;
    qInfo() << "unattended, stopped at:" << text;
    m_failure = text;
    m_stopped = true;
    // Deferred so the caller returns first; m_stopped keeps installWithoutAsking from starting an
    // install.
    QTimer::singleShot(0, this, &MainWindow::closeWithoutAsking);
    return false;
}

void MainWindow::installWithoutAsking()
{
    // Stopped already, by a warning as the window opened.
    if (m_stopped)
        return;
    m_closeWhenDone = true;
    // Goes through on_pushButton_install_clicked, so the running-launcher check and its unattended
    // stop still apply.
    m_install->click();
}

bool MainWindow::mayClose()
{
    // A close confirmed already, or one from the finished page, needs no question.
    if (m_closeConfirmed || (m_finished && m_stack->currentWidget() == m_finished))
        return true;
    // A close during the install is refused outright; the helper's thread is still working.
    if (m_progress && m_stack->currentWidget() == m_progress) {
        qInfo() << "trying to close wnd while installing";
        return false;
    }
    // A second close while the question is open is the same request.
    if (m_asking)
        return false;
    // box.exec runs a nested event loop where another close can arrive; this flag refuses that
    // one.
    m_asking = true;
    MsgBox4Setup box(false);
    box.setText(tr("Nimbra is not installed, are you sure to quit?"));
    box.setButtonTexts(tr("Quit"), tr("Cancel"));
    OSUtil::centerOnWidget(&box, this);
    m_closeConfirmed = box.exec() == QDialog::Accepted;
    m_asking = false;
    return m_closeConfirmed;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (!mayClose()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void MainWindow::on_pushButton_min_clicked()
{
    showMinimized();
}

void MainWindow::on_stackedWidget_currentChanged(int index)
{
    m_bg->setProperty("page_num", index);
    // Unpolish then polish applies the style rules for the new page_num.
    m_bg->style()->unpolish(m_bg);
    m_bg->style()->polish(m_bg);
    update();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_title) {
        const QEvent::Type t = event->type();
        // Only press and move are read through me, so release needs no cast.
        auto* me = (t == QEvent::MouseButtonPress || t == QEvent::MouseMove) ? static_cast<QMouseEvent*>(event)
                                                                             : nullptr;
        // A drag starts only when the left button alone is down.
        if (t == QEvent::MouseButtonPress && me->buttons() == Qt::LeftButton) {
            m_dragPos = me->globalPos();
            m_dragging = true;
        } else if (t == QEvent::MouseButtonRelease) {
            m_dragging = false;
        } else if (t == QEvent::MouseMove && m_dragging && (me->buttons() & Qt::LeftButton)) {
            // Moves the window by the cursor's travel since the last event, then takes the new
            // point as the base.
            move(pos() + me->globalPos() - m_dragPos);
            m_dragPos = me->globalPos();
        }
    } else if (watched == m_agreeLink && event->type() == QEvent::MouseButtonPress) {
        AgreementsDlg dlg;
        OSUtil::centerOnWidget(&dlg, this);
        dlg.exec();
    }
    // The base class decides, so the watched widgets still get their events.
    return QMainWindow::eventFilter(watched, event);
}
