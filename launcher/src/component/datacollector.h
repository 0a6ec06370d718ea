#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QUrl>

// The launcher's click statistics and sign-in facts. The windows write the
// public members directly; the two reports send them as one statistics
// document to the HTTPS API's "/data/collect" and as usage events. Counters
// count for the whole process (and wrap after 65,535). GUI thread only.
class DataCollector : public QObject
{
    Q_OBJECT
public:
    // The process-wide instance (tests may make their own).
    explicit DataCollector(QObject* parent = nullptr);
    static DataCollector* instance();

    QElapsedTimer standingTimer;
    qint64 standingTimeMs = 0;
    // Sign-in window.
    quint16 privacyPolicyClicks = 0;
    quint16 serviceAgreementClicks = 0;
    quint16 forgetPasswordClicks = 0;
    quint16 registerClicks = 0;
    quint16 signInClicks = 0;
    // Main window.
    quint16 minimizeClicks = 0;
    quint16 closeButtonClicks = 0;
    quint16 functionListClicks = 0;
    quint16 personalSettingClicks = 0;
    quint16 systemSetupClicks = 0;
    quint16 userAgreementClicks = 0;
    quint16 setupButtonClicks = 0;
    // Settings.
    quint16 gameSettingClicks = 0;
    quint16 setSystemSetupClicks = 0;
    QString codeRate;
    QString resolution;
    bool autoStart = false;
    QString hardwareAcceleration;
    QString displayMode;
    QString videoDecoder;
    QString frameRate;
    bool exitOnClose = false;
    // Close-behaviour dialog.
    bool keepCloseChoice = false;
    QString closeChoice;
    // The last sign-in.
    QString accountId;
    QString token;

    // The sign-in report; saveUserId is the installation setting "login/keep".
    void reportLogin(const QString& userId, const QString& token, bool saveUserId);
    // The main-window report, sent at each game start.
    void reportMainWndClicks();
    void reportCustomEvent(const QString& eventId, const QString& eventDesc, const QString& key,
                           const QString& value);
    void postCollect(const QString& data);

    static QString localIPv4();

    // Where postCollect posts: "/data/collect" on the API endpoint
    // unless an address was set here (tests, other deployments).
    void setCollectUrl(const QUrl& url);
    QUrl collectUrl() const;

private:
    QUrl collectUrlOverride;
};
