#pragma once

#include <QCoreApplication>

// How the Installer and the uninstaller wait for another run that holds the
// account's install state (an install or uninstall elsewhere, or one that
// was stopped while it held it). Once the wait has lasted a moment, a
// player sees a box that says what it waits for, which closes by itself
// when the other run lets go, and whose button ends the program; an
// unattended run says it in one line on the standard error and ends at
// once. Either way the program ends with giveUpStatus, as a kill there would
// end it: the next run settles what it left.
class MsgBox4Setup;

class InstallStateWait
{
    Q_DECLARE_TR_FUNCTIONS(InstallStateWait)
public:
    static void install(bool unattended, int giveUpStatus);
    // The box a player's wait shows, centred over the window shown, if any.
    static MsgBox4Setup* makeBox();
};
