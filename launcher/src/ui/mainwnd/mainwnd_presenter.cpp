/*
 * Implements the main window's decisions and texts as static functions. Each takes values the
 * window already holds and returns a flag, an action or a translated string, keeping nothing
 * between calls. Only questionnaireAddress reaches beyond its arguments: it calls the scramble
 * helper with its seed, writes into a fixed stack buffer, and percent-encodes the result onto the
 * survey address.
 */
#include "ui/mainwnd/mainwnd_presenter.h"

#include "component/inimanager.h"
#include "component/questionnaireencoder.h"

#include <QDebug>
#include <QDesktopServices>

namespace {

const char kQuestionnaireUrl[] = "https://survey.varrick.com/s/player?ext=";
const char kHandshakeRefused[] = "QWebSocketPrivate::processHandshake: Unhandled http status code:";
// Size of the stack buffer the scrambled summary is written into. When scrambleToBase64 reports
// failure for this capacity, questionnaireAddress returns an empty string.
const int kScrambleCapacity = 256;

}  // namespace

bool MainWndPresenter::launchEnabled(bool agreed, bool progressOpen, bool queueOpen, bool gameRunning)
{
    return agreed && !progressOpen && !queueOpen && !gameRunning;
}

QString MainWndPresenter::launchRefusal(bool explorerQuality, bool accountValid, const QString& balance)
{
    if (explorerQuality)
        return tr("Coming soon");
    if (!accountValid)
        return tr("Invalid Account.");
    // An empty balance and any text that does not parse as an integer both give 0 from toInt, so
    // "abc" is refused in the same way as "0".
    if (balance.isEmpty() || balance.toInt() == 0) {
        qDebug() << "++++++++++++++++++++++++++++"
                 << "no cloud point" << balance;
        return tr("Couldpoint is used up.");
    }
    return QString();
}

QString MainWndPresenter::progressText(WebSocketController::ProgressType type)
{
    static const char* const texts[] = {
        QT_TRANSLATE_NOOP("WebSocketController", "initializeing game"),
        QT_TRANSLATE_NOOP("WebSocketController", "updating launcher"),
        QT_TRANSLATE_NOOP("WebSocketController", "downloading game"),
        QT_TRANSLATE_NOOP("WebSocketController", "installing game"),
        QT_TRANSLATE_NOOP("WebSocketController", "updating game"),
    };
    // The index is bounds-checked against the table's length, so an enum value outside the five
    // known steps yields an empty string instead of reading past the array.
    const int index = int(type);
    return (index >= 0 && index < int(sizeof(texts) / sizeof(texts[0])))
               ? QCoreApplication::translate("WebSocketController", texts[index])
               : QString();
}

QString MainWndPresenter::balanceAlertText(bool isOver)
{
    return isOver ? tr("Sorry, the cloud point is run out.") : tr("Cloud point is about to run out");
}

QString MainWndPresenter::timeLeftText(const QString& name, int sec)
{
    // Above 60 seconds the count is shown in whole, truncated minutes: 150 s shows "2" followed by
    // the minutes text. At 60 s and below, seconds are shown.
    const QString left = sec > 60 ? QString::number(sec / 60) + tr("mins") : QString::number(sec) + tr("sec");
    return tr("User $%1,").arg(name) + "\n" + tr("you only have %1 left, please be careful").arg(left);
}

QString MainWndPresenter::restoreText(const QString& msg)
{
    // Only the prefix of the handshake error is matched, because the status code is appended after
    // it.
    if (msg.startsWith(QLatin1String(kHandshakeRefused)))
        return tr("Please logout and try again.");
    return msg;
}

MainWndPresenter::CloseAction MainWndPresenter::closeAction(int behavior, bool trayAvailable)
{
    if (behavior == 1)
        return CloseWindow;
    if (trayAvailable)
        return HideToTray;
    return Minimize;  // no tray icon would ever bring a hidden window back
}

QString MainWndPresenter::questionnaireAddress(const QString& name, const QString& cpu, const QString& gpus,
                                               double ramGb)
{
    // Fields are joined with '|', and RAM is printed with up to six significant digits, so 15.8746
    // gives "15.8746G". All spaces are then stripped, including those inside the CPU and GPU
    // names.
    QString info = name + "|" + cpu + "|" + gpus + "|" + QString::number(ramGb, 'g', 6) + "G";
    info.remove(QLatin1Char(' '));
    const QByteArray src = info.toUtf8();
    char buffer[kScrambleCapacity];
    if (!scrambleToBase64(buffer, kScrambleCapacity, src.constData(), questionnaireSeed()))
        return QString();
    // The buffer is read up to its first NUL, so the scramble helper must have terminated it. The
    // Base64 text is percent-encoded because '+', '/' and '=' cannot stand plain in a query value.
    const QByteArray ext(buffer);
    const QByteArray encoded = ext.toPercentEncoding();
    qDebug() << "++++++++++++++++++++++++++++" << ext;
    qDebug() << "----------------------------" << encoded;
    return QString::fromLatin1(kQuestionnaireUrl) + QString::fromLatin1(encoded);
}

void MainWndPresenter::openInBrowser(const QUrl& url)
{
    // The scheme is compared case-insensitively. Any scheme other than http or https is ignored
    // without a message.
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        QDesktopServices::openUrl(url);
}
