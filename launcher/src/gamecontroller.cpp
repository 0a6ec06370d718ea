#include "gamecontroller.h"

#include "component/inimanager.h"
#include "network/apitls.h"
#include "network/tcpsocketcontroller.h"
#include "network/websocketcontroller.h"
#include "platform/osutil.h"
#include "streamparams.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSignalBlocker>
#include <QUrl>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// The launcher's critical lines carry their source position in their text.
#define GC_CRITICAL qCritical().noquote() << __LINE__ << __FILE__ << Q_FUNC_INFO

namespace {

const QString kAppId = QStringLiteral("10112");
const int kMaxReconnectTicks = 12;
const int kForceQuitWaitMs = 30000;
// What the log shows of the client's error output when it ends abnormally:
// its last lines, each cut to a length, read from the file's last bytes.
const int kErrorTailLines = 20;
const int kErrorLineChars = 500;
const qint64 kErrorTailBytes = 16384;

quint16& launchServerPort()
{
    static quint16 port = 8071;
    return port;
}

// The signed-in user's value, or the installation's before any sign-in.
QVariant userSetting(const QString& key)
{
    if (IniManager::UserInstance)
        return IniManager::UserInstance->value(key);
    return IniManager::CommInstance()->value(key, IniManager::defaultValues().value(key));
}

int userInt(const QString& key)
{
    return userSetting(key).toString().trimmed().toInt();
}

QString commText(const QString& key)
{
    return IniManager::CommInstance()->value(key).toString();
}

QString masked(const QString& secret)
{
    return secret.isEmpty() ? QString() : QStringLiteral("***");
}

// What the player reads when the channel to the game service breaks; the
// socket's own text goes to the log.
QString connectionLostText()
{
    return QCoreApplication::translate("GameController", "The connection to the game service was lost. Please try again.");
}

// The client's standard error, one file for the latest game: what a crash or
// a sanitizer printed last is there after the client is gone.
QString errorOutputPath()
{
    return OSUtil::appDir() + QStringLiteral("logs/playwire-stderr.log");
}

// "SIGSEGV" for 11.
QString signalName(int signal)
{
    const char* abbreviation = ::sigabbrev_np(signal);
    return abbreviation ? QStringLiteral("SIG") + QLatin1String(abbreviation) : QStringLiteral("unknown signal");
}

// The last lines of the file, control characters shown as '?'.
QStringList lastLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const qint64 size = file.size();
    const bool cut = size > kErrorTailBytes;
    if (cut)
        file.seek(size - kErrorTailBytes);
    QList<QByteArray> lines = file.readAll().split('\n');
    // A line the read started inside is not shown; neither is the empty
    // piece after the last line feed.
    if (cut && !lines.isEmpty())
        lines.removeFirst();
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    QStringList tail;
    for (int i = qMax(0, lines.size() - kErrorTailLines); i < lines.size(); ++i) {
        QString line = QString::fromLocal8Bit(lines[i].left(kErrorLineChars));
        for (QChar& c : line) {
            if (c.unicode() < 0x20 && c != QLatin1Char('\t'))
                c = QLatin1Char('?');
        }
        tail << line;
    }
    return tail;
}

}  // namespace

GameController::GameController(QObject* parent)
    : QObject(parent)
    , m_reconnectTimer(this)
    , m_exe(this)
    , m_ws(new WebSocketController())
{
    m_reconnectTimer.setObjectName(QStringLiteral("reconnect"));
    m_reconnectTimer.setInterval(5000);
    m_reconnectTimer.setSingleShot(false);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &GameController::onSocketReconnect);
    initExeProcess();
    connectSocketSignals();
}

GameController::~GameController()
{
    // Neither the dying process nor the closing channel may call back into
    // a half-destroyed session.
    m_exe.disconnect(this);
    m_ws->disconnect(this);
    if (m_exe.state() != QProcess::NotRunning)
        m_exe.kill();
    delete m_ws;
}

void GameController::setLaunchServerPortForTesting(quint16 port)
{
    launchServerPort() = port ? port : 8071;
}

void GameController::initExeProcess()
{
    qDebug() << "init m_exe";
    m_exe.setWorkingDirectory(OSUtil::appDir());
    m_exe.setProgram(OSUtil::appDir() + QStringLiteral("playwire"));
    // The client keeps its own log file; output left unread in the pipes
    // would pile up in the launcher for the whole game. Its error output
    // goes to a file of its own (keepErrorOutput) before each start.
    m_exe.setStandardOutputFile(QProcess::nullDevice());
    m_exe.setStandardErrorFile(QProcess::nullDevice());
    // A launcher that is killed takes its game along; the client ends
    // cleanly on SIGTERM.
    m_exe.setParentDeathSignal(SIGTERM);
    qDebug() << "game process path:" << m_exe.program();
}

void GameController::connectSocketSignals()
{
    connect(m_ws, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            &GameController::onSocketErr);
    // Certificate errors are not ignored: the channel trusts what the API's
    // TLS set-up trusts (openChannel).
    connect(m_ws, &QWebSocket::connected, this, &GameController::onSocketConnected);
    connect(m_ws, &QWebSocket::disconnected, this, &GameController::onSocketDisconnected);

    connect(m_ws, &WebSocketController::sigLaunchLoginSucceed, this,
            &GameController::onLaunchLogined);
    connect(m_ws, &WebSocketController::sigLaunchDataReceived, this,
            &GameController::onLaunchReady2Start);
    connect(m_ws, &WebSocketController::sigLaunchDataErr, this, &GameController::onLaunchDataErr);
    connect(m_ws, &WebSocketController::sigLaunchDataProgress, this,
            [this](WebSocketController::ProgressType, int percent) {
                emit sigUpdateProgressValue(static_cast<int>(10 + 0.6 * percent));
            });
    connect(m_ws, &WebSocketController::sigNeed2Wait, this, &GameController::sigShowQueueDlg);
    connect(m_ws, &WebSocketController::sigQueueExited, this, &GameController::onQueueQuitted);
    connect(m_ws, &WebSocketController::sigQueuedElseWhere, this,
            &GameController::onQueuedElsewhere);
    connect(m_ws, &WebSocketController::sigBalanceAlert, this,
            [this](bool is_over, int) { onBalanceAlert(is_over); });
    connect(m_ws, &WebSocketController::sigTimeAlert, this, &GameController::onTimeAlert);
    connect(m_ws, &WebSocketController::sigPurchaseRequest, this,
            &GameController::sigShowPaymentDlg);
    connect(m_ws, &WebSocketController::sigGameLoginedElsewhere, this,
            &GameController::onDuplicateLogin);
    connect(m_ws, &WebSocketController::sigGameCrashed, this, &GameController::onServerGameExited);
    connect(m_ws, &WebSocketController::sigShowMsgDlg, this, &GameController::sigAlertMsg);

    connect(&m_exe, &QProcess::errorOccurred, this, &GameController::onExeErr);
    connect(&m_exe, &QProcess::started, this, &GameController::onExeStarted);
    connect(&m_exe, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &GameController::onExeExited);
}

void GameController::openChannel()
{
    const QUrl url(QStringLiteral("wss://%1:%2/websocket?token=%3")
                       .arg(commText(QStringLiteral("sys/serverip_ws")))
                       .arg(launchServerPort())
                       .arg(m_token));
    m_ws->setSslConfiguration(ApiTls::configuration());
    qDebug().noquote() << "websocket.open" << TcpSocketController::maskedUrl(url);
    m_ws->open(url);
}

void GameController::launch(const QString& token, const QString& name, const QString& pwd,
                            const QString& uid, const QString& enable_bitrate,
                            const QString& bitrate, const QString& enable_hardware_speedup)
{
    m_token = token;
    m_name = name;
    m_pwd = pwd;
    m_uid = uid;
    m_enableBitrate = enable_bitrate;
    m_bitrate = bitrate;
    m_enableHardwareSpeedup = enable_hardware_speedup;

    if (m_ws->state() != QAbstractSocket::ConnectedState)
        openChannel();
    else
        GC_CRITICAL << "websocket already connected:" << m_ws->state() << m_ws->errorString();

    emit sigHideMainUI();
    emit sigUpdateProgressValue(0);
}

void GameController::onSocketConnected()
{
    qDebug() << "WebSocket::connected";
    if (m_reconnecting) {
        m_reconnecting = false;
        m_ws->requireReconnection(m_name);
        return;
    }
    emit sigUpdateProgressValue(5);

    const QStringList resolution = computeStreamResolution();
    const QString encoder = currentEncoder();
    qDebug().noquote() << "ini_sys_encodec.auto:" << encoder;

    int bitrateAdaptive = userSetting(QStringLiteral("debug/dynamic_push_rate")).toBool() ? 1 : 0;
    if (m_enableBitrate == QLatin1String("0")) {
        bitrateAdaptive = 0;
        qDebug() << "force dynamic_pushrate to 0";
    } else if (m_enableBitrate == QLatin1String("1")) {
        bitrateAdaptive = 1;
        qDebug() << "force dynamic_pushrate to 1";
    }

    const ScreenFacts screen = primaryScreenFacts();
    m_ws->loginGame(m_name, m_token, peerAddressText(), kAppId,
                    commText(QStringLiteral("host/dev_game_ip")),
                    commText(QStringLiteral("host/dev_game_type")), encoder,
                    userSetting(QStringLiteral("sys/video_fps")).toString(),
                    resolution.value(0), resolution.value(1),
                    userSetting(QStringLiteral("sys/push_rate")).toString(),
                    QString::number(userInt(QStringLiteral("game/picture_quality"))),
                    QString::asprintf("%g", screen.screen.width() * screen.pixelRatio),
                    QString::asprintf("%g", screen.screen.height() * screen.pixelRatio),
                    QString::number(userInt(QStringLiteral("debug/media_protocol"))),
                    QString::number(userInt(QStringLiteral("debug/rc_mode"))),
                    QString::number(userInt(QStringLiteral("debug/gop"))),
                    QString::number(userInt(QStringLiteral("debug/max_qp"))),
                    QString::number(userInt(QStringLiteral("debug/min_qp"))),
                    QString::number(userInt(QStringLiteral("debug/ctrl_proto"))),
                    bitrateAdaptive);
}

void GameController::onLaunchLogined()
{
    qDebug() << "onLaunchLogined";
    emit sigUpdateProgressValue(10);
}

void GameController::onLaunchReady2Start(const QString& ip, const QString& rtsp_port,
                                         const QString& ctrl_port, const QString& ws_token,
                                         const QString& test_port)
{
    qDebug().noquote() << "onLaunchReady2Start" << ip << rtsp_port << ctrl_port
                       << masked(ws_token) << test_port;
    emit sigUpdateProgressValue(100);

    if (m_exe.state() != QProcess::NotRunning) {
        GC_CRITICAL << "duplicately running game.exe";
        // The process object starts the new client only once the old one
        // is gone; its end belongs to no game of this launch, so it reports
        // nothing to the service or the windows.
        const QSignalBlocker quiet(&m_exe);
        m_exe.kill();
        m_exe.waitForFinished(kForceQuitWaitMs);
    }

    const QString scheme = userInt(QStringLiteral("debug/media_protocol")) == 1
                               ? QStringLiteral("pellam")
                               : QStringLiteral("rtsp");
    // The session token and the account travel on the client's standard
    // input: a command line is readable by every local account.
    const QString fromInput = QStringLiteral("-");
    const QStringList args = {
        QStringLiteral("config/client.config"),
        QStringLiteral("%1://%2:%3/ostmark").arg(scheme, ip, rtsp_port),
        ctrl_port,
        hardwareDecodingFlag(),
        QString::number(userInt(QStringLiteral("sys/streaming_window_type"))),
        QString::number(userInt(QStringLiteral("debug/ctrl_proto"))),
        fromInput,
        fromInput,
        m_bitrate,
    };
    m_exe.setArguments(args);
    m_shownArguments = args;
    m_shownArguments[6] = masked(ws_token);
    m_shownArguments[7] = m_name;
    qDebug().noquote() << "game process start call:" << m_shownArguments.join(QLatin1Char(' '));
    m_gameEnded = false;
    m_killRequested = false;
    m_endLogged = false;
    keepErrorOutput();
    m_exe.start(QIODevice::ReadWrite);
    if (m_exe.state() == QProcess::NotRunning)
        return;
    m_exe.write(QFile::encodeName(ws_token) + '\n' + QFile::encodeName(m_name) + '\n');
    // Closed once the bytes are out, so the client meets the end of its input.
    m_exe.closeWriteChannel();
}

void GameController::onExeStarted()
{
    qDebug().noquote() << "game started" << m_shownArguments.join(QLatin1Char(' '));
    emit sigCloseProgressDlg();
    emit sigHideMainUI();
}

void GameController::keepErrorOutput()
{
    // A file, not a pipe: the crash reporter the client starts on a crash
    // inherits it and may write there after the client is gone. Only this
    // account reads it, as the client's own log.
    const QString path = errorOutputPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        qDebug().noquote() << "game error output not kept:" << path << QString::fromLocal8Bit(::strerror(errno));
        m_exe.setStandardErrorFile(QProcess::nullDevice());
        return;
    }
    ::fchmod(fd, 0600);
    ::close(fd);
    m_exe.setStandardErrorFile(path);
}

void GameController::logClientEnd()
{
    if (m_endLogged)
        return;
    m_endLogged = true;
    // QProcess reports the signal that ended the client as its exit code.
    const bool crashed = m_exe.exitStatus() == QProcess::CrashExit;
    const int code = m_exe.exitCode();
    if (!crashed)
        qDebug() << "onGameExited normal end, exit code" << code;
    else if (m_killRequested)
        qDebug().noquote() << "onGameExited ended by the launcher: signal" << code << "(" + signalName(code) + ")";
    else
        qDebug().noquote() << "onGameExited crashed: signal" << code << "(" + signalName(code) + ")";
    // An end the launcher did not ask for: the client's last words.
    if ((crashed && !m_killRequested) || (!crashed && code != 0)) {
        const QStringList tail = lastLines(errorOutputPath());
        if (tail.isEmpty()) {
            qDebug() << "game error output: none";
        } else {
            qDebug().noquote() << "game error output, last" << tail.size() << "lines:";
            for (const QString& line : tail)
                qDebug().noquote() << "  |" << line;
        }
    }
}

void GameController::onExeExited()
{
    logClientEnd();
    if (takeGameEnd()) {
        // The player is told of a crash the launcher did not ask for. Only
        // now: the message waits for the player, and before its finished
        // signal the process object still says the client runs.
        if (m_exe.exitStatus() == QProcess::CrashExit && !m_killRequested) {
            emit sigCloseProgressDlg();
            emit sigRestoreMainUI(tr("The game closed unexpectedly. Please start it again."));
        } else {
            emit sigRestoreMainUI();
        }
    }
    if (m_ws->state() != QAbstractSocket::UnconnectedState)
        closeChannel();
}

void GameController::onExeErr()
{
    qDebug() << "game err";
    if (sender() != &m_exe)
        return;
    qDebug() << "game failed, process:" << m_exe.errorString();
    // Only a client that never started ends the game here. A crash ends it
    // through onExeExited, which follows once the process object is done
    // with the end; the other errors leave the client running.
    if (m_exe.error() != QProcess::FailedToStart || !takeGameEnd())
        return;
    emit sigCloseProgressDlg();
    // The player reads a sentence; the process's own text is in the log above.
    emit sigRestoreMainUI(tr("The game could not be started. Please try again."));
}

bool GameController::takeGameEnd()
{
    if (m_gameEnded)
        return false;
    m_gameEnded = true;
    // A reconnection still pending would reopen the channel and, with no
    // game left to resume, send a new launch request.
    m_reconnectTimer.stop();
    m_reconnecting = false;
    m_ws->handleGameExited(m_name, m_token, peerAddressText(), kAppId);
    return true;
}

void GameController::onBalanceAlert(bool is_over)
{
    qDebug() << "onBalanceAlert"
             << (is_over ? "The balance has been used up." : "The balance is about to run out.");
    if (is_over)
        killGame();
    emit sigAlertBalance(is_over);
}

void GameController::onTimeAlert(int second)
{
    qDebug() << "onTimeAlert" << second;
    if (second == 0)
        killGame();
    emit sigAlertTime(second);
}

void GameController::onDuplicateLogin()
{
    qDebug() << "onDuplicateLogin";
    killGame();
    emit sigDuplicateLogin();
}

void GameController::onQueuedElsewhere()
{
    qDebug() << "onQueuedElsewhere";
    emit sigCloseQueueDlg();
    onDuplicateLogin();
}

void GameController::onServerGameExited()
{
    qDebug() << "onServerGameExited";
    killGame();
    closeChannel();
    emit sigCloseProgressDlg();
    emit sigCloseQueueDlg();
    emit sigRestoreMainUI();
}

void GameController::onLaunchDataErr(const QString& message)
{
    qDebug().noquote() << "onLaunchDataErr" << message;
    closeChannel();
    emit sigRestoreMainUI(message);
}

void GameController::onQueueQuitted()
{
    qDebug() << "onQueueQuitted";
    closeChannel();
    emit sigCloseQueueDlg();
    emit sigRestoreMainUI();
}

void GameController::onQueueRequired2Cancel()
{
    qDebug() << "onQueueRequired2Cancel";
    m_ws->quitQueue(m_name, m_token, peerAddressText(), kAppId,
                    QString::number(userInt(QStringLiteral("game/picture_quality"))));
}

void GameController::switchQualityWhileQueuing(int pq)
{
    qDebug() << "switchQualityWhileQueuing" << pq;
    m_ws->switchQuality(m_name, m_token, QString::number(pq));
    emit sigCloseQueueDlg();
    emit sigUpdateProgressValue(10);
}

void GameController::onSocketErr(QAbstractSocket::SocketError error)
{
    GC_CRITICAL << "onSocketErr" << m_ws->errorString() << error;
    if (error == QAbstractSocket::RemoteHostClosedError || error == QAbstractSocket::SocketTimeoutError) {
        qDebug() << "reconnection timer started";
        m_reconnectTimer.start();
        m_reconnecting = true;
        m_reconnectAttempts = 0;
    }
    const QString message = error == QAbstractSocket::HostNotFoundError ? tr("Host Not Found Error")
                                                                        : connectionLostText();
    m_ws->abort();
    emit sigCloseProgressDlg();
    emit sigCloseQueueDlg();
    emit sigRestoreMainUI(message);
}

void GameController::onSocketDisconnected()
{
    qDebug() << "QWebSocket::disconnected" << m_ws->errorString();
    if (m_exe.state() != QProcess::NotRunning)
        return;
    emit sigCloseProgressDlg();
    emit sigCloseQueueDlg();
    const QString message = m_ws->error() == QAbstractSocket::UnknownSocketError ? QString() : connectionLostText();
    emit sigRestoreMainUI(message);
    qDebug().noquote() << "socket err while loading" << message;
}

void GameController::onSocketReconnect()
{
    ++m_reconnectAttempts;
    qDebug() << "start 2 reconnect." << m_reconnectAttempts * m_reconnectTimer.interval();
    if (TcpSocketController::checkNetwork()) {
        m_reconnectTimer.stop();
        openChannel();
        return;
    }
    if (m_reconnectAttempts >= kMaxReconnectTicks) {
        m_reconnectTimer.stop();
        qDebug() << "no available network";
        killGame();
        emit sigRestoreMainUI();
    }
}

void GameController::forceQuit()
{
    qDebug() << "forceQuit";
    emit sigHideMainUI();
    if (m_exe.state() != QProcess::NotRunning) {
        killGame();
        m_exe.waitForFinished(kForceQuitWaitMs);
    }
    closeChannel();
}

bool GameController::isGameRunning() const
{
    return m_exe.state() != QProcess::NotRunning;
}

qint64 GameController::gameProcessId() const
{
    return m_exe.state() == QProcess::NotRunning ? -1 : m_exe.processId();
}

void GameController::killGame()
{
    if (m_exe.state() == QProcess::NotRunning)
        return;
    m_killRequested = true;
    m_exe.kill();
}

void GameController::closeChannel()
{
    m_ws->close(QWebSocketProtocol::CloseCodeNormal, QString());
}

QString GameController::peerAddressText() const
{
    return m_ws->peerAddress().toString();
}
