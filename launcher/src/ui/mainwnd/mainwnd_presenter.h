#pragma once

#include <QCoreApplication>
#include <QString>
#include <QUrl>

#include "network/websocketcontroller.h"

// What the main window decides and says, apart from its widgets: the
// launch button's state, the launch road's refusals, the texts of its
// progress and alerts, the close button's action and the addresses it
// opens. Texts translate under the main window's context.
class MainWndPresenter
{
    Q_DECLARE_TR_FUNCTIONS(MainWnd)

public:
    enum CloseAction {
        CloseWindow,
        HideToTray,
        Minimize
    };

    // The launch button works once the agreement is accepted and while no
    // launch window is open and no game runs.
    static bool launchEnabled(bool agreed, bool progressOpen, bool queueOpen, bool gameRunning);

    // Why a launch may not start, checked in this order: the explorer
    // quality, an invalid or unanswered account, no cloud point. Empty when
    // it may.
    static QString launchRefusal(bool explorerQuality, bool accountValid, const QString& balance);

    // The line shown for a launch step; empty for a step it does not know.
    static QString progressText(WebSocketController::ProgressType type);

    static QString balanceAlertText(bool isOver);
    // The countdown alert for `name` with `sec` seconds of play left.
    static QString timeLeftText(const QString& name, int sec);

    // A refused web socket handshake asks for a new sign-in; other texts
    // stand as they are.
    static QString restoreText(const QString& msg);

    // The stored close behaviour (0 or 1, once chosen) as an action.
    static CloseAction closeAction(int behavior, bool trayAvailable);

    // The survey address carrying the scrambled machine summary; empty when
    // the summary does not fit.
    static QString questionnaireAddress(const QString& name, const QString& cpu, const QString& gpus,
                                        double ramGb);


    // Opens web addresses only; anything else is left alone.
    static void openInBrowser(const QUrl& url);
};
