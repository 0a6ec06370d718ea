#include "statewait.h"

#include "osutil.h"
#include "setupwindows.h"

#include "linux/installstate.h"

#include <QApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QtDebug>

#include <chrono>
#include <cstdio>
#include <thread>

#include <unistd.h>

namespace {

constexpr int kPollMs = 100;
// The box's result once the other run has let go; any other result is the
// player's wish to stop.
constexpr int kHeld = 2;

int g_giveUpStatus = 1;
// The box of a wait on another thread; touched on the GUI thread only.
QPointer<MsgBox4Setup> g_box;

[[noreturn]] void giveUp()
{
    qInfo() << "stopped waiting for another install or uninstall";
    std::fflush(nullptr);
    ::_exit(g_giveUpStatus);
}

void waitWithBox(const InstallStateLock::TryTake& tryTake)
{
    // On the GUI thread the box runs the events while the lock is tried.
    if (QThread::currentThread() == qApp->thread()) {
        MsgBox4Setup* box = InstallStateWait::makeBox();
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, box, [&] {
            if (tryTake())
                box->done(kHeld);
        });
        poll.start(kPollMs);
        const int result = box->exec();
        delete box;
        if (result != kHeld)
            giveUp();
        return;
    }
    // A worker's wait: the box shows on the GUI thread meanwhile.
    QMetaObject::invokeMethod(
        qApp, [] {
            g_box = InstallStateWait::makeBox();
            g_box->setAttribute(Qt::WA_DeleteOnClose);
            QObject::connect(g_box, &QDialog::finished, [](int result) {
                if (result != kHeld)
                    giveUp();
            });
            g_box->open();
        },
        Qt::QueuedConnection);
    while (!tryTake())
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    QMetaObject::invokeMethod(
        qApp, [] {
            if (g_box)
                g_box->done(kHeld);
        },
        Qt::QueuedConnection);
}

}  // namespace

MsgBox4Setup* InstallStateWait::makeBox()
{
    auto* box = new MsgBox4Setup(false);
    box->setText(tr("Another install or uninstall is working…") + "\n" +
                 tr("This goes on by itself once it has finished."));
    box->setButtonTexts(tr("Quit"), QString());
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w != box && w->isVisible() && !w->isMinimized()) {
            OSUtil::centerOnWidget(box, w);
            break;
        }
    }
    return box;
}

void InstallStateWait::install(bool unattended, int giveUpStatus)
{
    g_giveUpStatus = giveUpStatus;
    if (unattended) {
        InstallStateLock::setWaitNotice([](const InstallStateLock::TryTake&) {
            std::fprintf(stderr, "%s: %s\n", program_invocation_short_name,
                         qPrintable(InstallStateLock::waitingText()));
            giveUp();
        });
    } else {
        InstallStateLock::setWaitNotice(&waitWithBox);
    }
}
