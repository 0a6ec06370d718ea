/*
 * Builds the launcher's statistics reports from DataCollector's fields and sends each one two
 * ways. A row table from loginRows or mainWndRows becomes one flat JSON object keyed by the row
 * keys, which postCollect sends once to the collect URL as query parameters. Each row also becomes
 * its own custom.event queued on EventReportController, which sends these later on its own tick.
 * The replies to postCollect are only deleted, never read.
 */
#include "component/datacollector.h"

#include "component/eventreportcontroller.h"
#include "component/inimanager.h"
#include "network/apiendpoint.h"
#include "network/apitls.h"
#include "platform/osutil.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QUrlQuery>
#include <QVector>

namespace {

// One fact of a report: its statistics key, its custom event and its value.
struct ReportRow
{
    // key names both the field in the statistics JSON and the key in the custom event's body;
    // eventId identifies the event.
    const char* key;
    const char* eventId;
    const char* eventDesc;  // UTF-8
    QString value;
};

QString flag(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

QString memoryText()
{
    // Up to six significant digits, for example 15.5823 G.
    return QString::number(OSUtil::getRAM(), 'g', 6) + QStringLiteral(" G");
}

// Indented JSON with every run of white space collapsed: one line.
QString oneLineJson(const QJsonObject& obj)
{
    // simplified() collapses the indentation and newlines into single spaces, so the text fits on
    // one line; runs of spaces inside values are collapsed too.
    return QString::fromUtf8(QJsonDocument(obj).toJson(QJsonDocument::Indented)).simplified();
}

QString statisticsText(const QVector<ReportRow>& rows)
{
    QJsonObject obj;
    // The keys are distinct within each table, so no row overwrites another. QJsonObject orders
    // its keys alphabetically, not in row order.
    for (const ReportRow& row : rows)
        obj.insert(QString::fromLatin1(row.key), row.value);
    return oneLineJson(obj);
}

QJsonObject loginEvent(const char* msgType, const QString& accountId)
{
    QJsonObject event;
    event.insert(QStringLiteral("msgType"), QString::fromLatin1(msgType));
    event.insert(QStringLiteral("accountId"), accountId);
    event.insert(QStringLiteral("loginFlag"), QStringLiteral("login"));
    return event;
}

QVector<ReportRow> loginRows(const DataCollector& dc, const QString& userId, bool saveUserId)
{
    // Each call queries the CPU, GPU, memory and IP afresh.
    return {
        {"cpu", "A0101", "CPU信息收集", OSUtil::getCPUName()},
        {"gpu", "A0102", "GPU信息收集", OSUtil::queryGPUNames()},
        {"memory", "A0103", "内存信息收集", memoryText()},
        {"ip", "A0104", "IP收集", DataCollector::localIPv4()},
        {"standing_time_user", "A0105", "点击输入账号", QString::number(dc.standingTimeMs)},
        {"user_id", "A0106", "账号输入", userId},
        {"tick_save_user_id", "A0107", "勾选保存账号",
         saveUserId ? QStringLiteral("True") : QStringLiteral("False")},
        {"click_privacy_protocol_of_varrick", "A0108", "点击Varrick在线隐私权政策",
         QString::number(dc.privacyPolicyClicks)},
        {"click_network_protocol_of_varrick", "A0109", "点击Varrick网络服务使用协议",
         QString::number(dc.serviceAgreementClicks)},
        {"click_forget_password", "A0110", "点击忘记密码", QString::number(dc.forgetPasswordClicks)},
        {"click_registered", "A0111", "点击注册", QString::number(dc.registerClicks)},
        {"click_log_on", "A0112", "点击登录", QString::number(dc.signInClicks)},
    };
}

QVector<ReportRow> mainWndRows(const DataCollector& dc)
{
    return {
        {"click_function_list", "A0201", "点击功能列表", QString::number(dc.functionListClicks)},
        {"click_minimize", "A0202", "点击最小化", QString::number(dc.minimizeClicks)},
        {"click_close_button", "A0203", "关闭按钮", QString::number(dc.closeButtonClicks)},
        {"click_user_agreement", "A0204", "点击用户协议", QString::number(dc.userAgreementClicks)},
        {"click_setup_button", "A0205", "设置按钮", QString::number(dc.setupButtonClicks)},
        {"click_persional_setting", "A0301", "点击个人设置", QString::number(dc.personalSettingClicks)},
        {"click_system_setup", "A0302", "点击系统设置", QString::number(dc.systemSetupClicks)},
        {"click_switch_user", "A0303", "点击切换用户", QStringLiteral("1")},
        {"click_game_setting", "A0401", "点击游戏设置", QString::number(dc.gameSettingClicks)},
        {"click_set_system_setup", "A0402", "点击系统设置", QString::number(dc.setSystemSetupClicks)},
        {"click_code_rate", "A0403", "拖动推流码率", dc.codeRate},
        {"click_resolving_power", "A0404", "选取分辨率设置", dc.resolution},
        {"tick_auto_start", "A0405", "勾选开机自动启动", flag(dc.autoStart)},
        {"click_hardware_acceleration", "A0406", "选取设置硬件加速", dc.hardwareAcceleration},
        {"click_display_mode", "A0407", "选择视屏模式", dc.displayMode},
        {"click_video_decoder", "A0408", "选择视屏编码解码器", dc.videoDecoder},
        {"click_fps", "A0409", "选择视屏帧率", dc.frameRate},
        {"tick_set_minimize", "A0410", "关闭面板选择", flag(dc.exitOnClose)},
        {"click_close_setting", "A0501", "选择关闭设置", dc.closeChoice},
        {"tick_always_close_setting", "A0502", "关闭默认设置勾选", flag(dc.keepCloseChoice)},
    };
}

}  // namespace

DataCollector::DataCollector(QObject* parent)
    : QObject(parent)
{
}

DataCollector* DataCollector::instance()
{
    static DataCollector collector;
    return &collector;
}

void DataCollector::reportLogin(const QString& userId, const QString& token, bool saveUserId)
{
    // The statistics text is built before accountId and token change, but postCollect runs
    // afterwards, so the post carries the new user and token.
    const QString stats = statisticsText(loginRows(*this, userId, saveUserId));
    accountId = userId;
    this->token = token;
    postCollect(stats);

    EventReportController* reporter = EventReportController::instance();
    // Both login events carry the same id, because accountId was just set to userId.
    reporter->enqueue(loginEvent("account.login", userId));
    reporter->enqueue(loginEvent("role.login", accountId));
    // The rows are built a second time, so the hardware and IP are queried again for the custom
    // events.
    for (const ReportRow& row : loginRows(*this, userId, saveUserId))
        reportCustomEvent(QString::fromLatin1(row.eventId), QString::fromUtf8(row.eventDesc),
                          QString::fromLatin1(row.key), row.value);
}

void DataCollector::reportMainWndClicks()
{
    const QVector<ReportRow> rows = mainWndRows(*this);
    postCollect(statisticsText(rows));
    for (const ReportRow& row : rows)
        reportCustomEvent(QString::fromLatin1(row.eventId), QString::fromUtf8(row.eventDesc),
                          QString::fromLatin1(row.key), row.value);
}

void DataCollector::reportCustomEvent(const QString& eventId, const QString& eventDesc,
                                      const QString& key, const QString& value)
{
    QJsonObject body;
    body.insert(QStringLiteral("key"), key);
    body.insert(QStringLiteral("value"), value);

    QJsonObject event;
    event.insert(QStringLiteral("msgType"), QStringLiteral("custom.event"));
    event.insert(QStringLiteral("eventId"), eventId);
    event.insert(QStringLiteral("eventDesc"), eventDesc);
    // The body is nested as a one-line JSON string value, not as an object.
    event.insert(QStringLiteral("eventBody"), oneLineJson(body));
    // Each event carries the accountId of the last reportLogin; before the first sign-in it is
    // empty.
    event.insert(QStringLiteral("accountId"), accountId);
    EventReportController::instance()->enqueue(event);
}

void DataCollector::setCollectUrl(const QUrl& url)
{
    collectUrlOverride = url;
}

QUrl DataCollector::collectUrl() const
{
    // Setting an empty URL as the override falls back to the endpoint.
    if (!collectUrlOverride.isEmpty())
        return collectUrlOverride;
    return QUrl(ApiEndpoint::instance().url("/data/collect"), QUrl::TolerantMode);
}

void DataCollector::postCollect(const QString& data)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("user"), QString::fromLatin1(QUrl::toPercentEncoding(accountId)));
    query.addQueryItem(QStringLiteral("token"), QString::fromLatin1(QUrl::toPercentEncoding(token)));
    query.addQueryItem(QStringLiteral("data"), QString::fromLatin1(QUrl::toPercentEncoding(data)));
    // eventId and source are fixed values for both reports, the main-window report included.
    query.addQueryItem(QStringLiteral("eventId"), QStringLiteral("login"));
    query.addQueryItem(QStringLiteral("source"), QStringLiteral("win"));
    QUrl url = collectUrl();
    url.setQuery(query);

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    request.setSslConfiguration(ApiTls::configuration());
    // Everything travels in the query string; the request body is empty.
    QNetworkReply* reply = ApiEndpoint::instance().network()->post(request, QByteArray());
    // The reply is deleted once it finishes; its status and content are never examined.
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);

    qDebug().noquote() << "collect:" << data;
}

QString DataCollector::localIPv4()
{
    return firstNonLoopbackIPv4();
}
