#include "ui/systemtrayicon.h"

#include "ui/launcherresources.h"

#include <QAction>
#include <QCursor>
#include <QIcon>

SystemTrayIcon::SystemTrayIcon(QObject* parent)
    : QSystemTrayIcon(parent)
{
    setIcon(launcherIcon());
    m_menu.setObjectName(QStringLiteral("SystemTrayIconMenu"));

    QAction* show = m_menu.addAction(tr("Show"));
    show->setShortcut(QKeySequence());
    connect(show, &QAction::triggered, this, &SystemTrayIcon::sigShow);
    QAction* quit = m_menu.addAction(tr("Quit"));
    quit->setShortcut(QKeySequence());
    connect(quit, &QAction::triggered, this, &SystemTrayIcon::sigQuit);

    setContextMenu(&m_menu);
    setVisible(true);
    connect(this, &QSystemTrayIcon::activated, this, &SystemTrayIcon::onClicked);
}

namespace {

int g_availableOverride = -1;

}  // namespace

bool SystemTrayIcon::isAvailable()
{
    if (g_availableOverride >= 0)
        return g_availableOverride != 0;
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void SystemTrayIcon::overrideAvailabilityForTesting(int available)
{
    g_availableOverride = available;
}

// The menu member goes first; the base only holds a guarded pointer to it.
SystemTrayIcon::~SystemTrayIcon() = default;

void SystemTrayIcon::onClicked(QSystemTrayIcon::ActivationReason r)
{
    if (r == QSystemTrayIcon::Context) {
        // Where the tray shows the context menu by itself it is open already;
        // a second pop-up would stack two menus.
        if (!m_menu.isVisible())
            m_menu.popup(QCursor::pos());
        return;
    }
    emit sigShow();
}
