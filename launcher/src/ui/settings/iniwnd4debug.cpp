/*
 * Builds the developer settings page and moves its values between the widgets and two stores. The
 * per-user IniManager holds the encoder and protocol options; the installation-wide settings hold
 * the server choice, the game server and the bandwidth test. The "Server Address" box picks an
 * entry of the host tables, which come from built-in development hosts and the production defaults
 * unless a test override is set. The game servers available for the shown entry are fetched over
 * HTTP, cached per box index and listed behind a blank first item. LoadIni runs once in the
 * constructor; SaveIni writes everything back when the dialog asks.
 */
#include "ui/settings/iniwnd4debug.h"

#include "ui_iniwnd4debug.h"

#include "component/inimanager.h"
#include "network/apiendpoint.h"
#include "network/apitls.h"

#include <QButtonGroup>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {

const char* const kAppId = "10112";

// Function-local static, so the override lives for the whole process and is shared by every page
// built after setServerHostsForTesting.
IniWnd4Debug::ServerHosts& hostsOverride()
{
    static IniWnd4Debug::ServerHosts hosts;
    return hosts;
}

IniWnd4Debug::ServerHosts serverHosts()
{
    const IniWnd4Debug::ServerHosts& o = hostsOverride();
    // The override wins as soon as either API host is set, and it is taken whole: setting only
    // devApi leaves the other three hosts empty rather than falling back to the built-in ones.
    if (!o.devApi.isEmpty() || !o.prodApi.isEmpty())
        return o;
    // Production is what a fresh installation talks to.
    const QMap<QString, QVariant>& defaults = IniManager::defaultValues();
    return {QStringLiteral("api-dev.nimbra.example"), QStringLiteral("ws-dev.nimbra.example"),
            defaults.value(QStringLiteral("sys/serverip")).toString(),
            defaults.value(QStringLiteral("sys/serverip_ws")).toString()};
}

// The combo box takes ownership of the new view; the object name lets style sheets select the
// popup.
void setPopupView(QComboBox* box)
{
    auto* view = new QListView;
    view->setObjectName(QStringLiteral("combobox_view"));
    box->setView(view);
}

}  // namespace

void IniWnd4Debug::setServerHostsForTesting(const ServerHosts& hosts)
{
    hostsOverride() = hosts;
}

IniWnd4Debug::IniWnd4Debug(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::IniWnd4Debug)
{
    ui->setupUi(this);
    ui->gridLayout->setContentsMargins(15, 30, 0, 0);
    ui->verticalLayout->setSpacing(6);

    // Stored values outside these ranges are clamped by setValue in LoadIni: a missing
    // debug/min_qp reads as 0 and shows as 1, and a later save writes 1.
    ui->spinBox_min_qp->setMinimum(1);
    ui->spinBox_max_qp->setRange(1, 50);
    ui->spinBox_gop->setRange(0, 9999999);

    // Separate exclusive groups keep the two radio pairs independent, so choosing a media protocol
    // never unchecks a rate-control mode.
    auto* mediaGroup = new QButtonGroup(this);
    mediaGroup->setExclusive(true);
    mediaGroup->addButton(ui->radioButton_media_protocol_rtsp);
    mediaGroup->addButton(ui->radioButton_media_protocol_wend);
    auto* rcGroup = new QButtonGroup(this);
    rcGroup->setExclusive(true);
    rcGroup->addButton(ui->radioButton_rc_mode_cbr);
    rcGroup->addButton(ui->radioButton_rc_mode_vbr);

    for (QComboBox* box : {ui->comboBox_addr, ui->comboBox_ctrl_proto, ui->comboBox_addr_avail,
                           ui->comboBox_server_type})
        setPopupView(box);

    // QMap keys come out sorted, so the box lists the entries in the sort order of their
    // translated names.
    ui->comboBox_addr->addItems(apiHostTable().keys());
    ui->comboBox_ctrl_proto->addItems(ctrlProtoTable().values());
    ui->comboBox_server_type->addItems({"6", "7"});

    // The items must exist before LoadIni, since setCurrentText only selects an item that is
    // already there.
    LoadIni();
    // Only the entry shown now gets its list; choosing another entry later
    // does not fetch again.
    onAddrChanged(ui->comboBox_addr->currentIndex());
}

IniWnd4Debug::~IniWnd4Debug()
{
    delete ui;
}

QMap<QString, QString> IniWnd4Debug::apiHostTable() const
{
    const ServerHosts hosts = serverHosts();
    return {{tr("Inter"), hosts.devApi}, {tr("Outer"), hosts.prodApi}};
}

QMap<QString, QString> IniWnd4Debug::wsHostTable() const
{
    const ServerHosts hosts = serverHosts();
    return {{tr("Inter"), hosts.devWs}, {tr("Outer"), hosts.prodWs}};
}

QMap<int, QString> IniWnd4Debug::ctrlProtoTable()
{
    return {{0, "Enet"}, {1, "Evpp"}, {2, "Arq"}};
}

void IniWnd4Debug::LoadIni()
{
    IniManager* user = IniManager::UserInstance;
    QSettings* comm = IniManager::CommInstance();

    ui->checkBox_dynamic_push_rate->setChecked(
        user->value(QStringLiteral("debug/dynamic_push_rate"), QVariant()).toBool());
    ui->spinBox_gop->setValue(user->value(QStringLiteral("debug/gop"), QVariant()).toInt());
    ui->spinBox_max_qp->setValue(user->value(QStringLiteral("debug/max_qp"), QVariant()).toInt());
    ui->spinBox_min_qp->setValue(user->value(QStringLiteral("debug/min_qp"), QVariant()).toInt());

    const QString serverIp = comm->value(QStringLiteral("sys/serverip")).toString();
    // key() returns an empty string when the stored server matches neither table host;
    // setCurrentText then matches nothing and the box keeps its first item, which SaveIni would
    // write back.
    ui->comboBox_addr->setCurrentText(apiHostTable().key(serverIp));

    const int ctrlProto = user->value(QStringLiteral("debug/ctrl_proto"), QVariant()).toInt();
    ui->comboBox_ctrl_proto->setCurrentText(ctrlProtoTable().value(ctrlProto));

    ui->comboBox_server_type->setCurrentText(
        QString::number(comm->value(QStringLiteral("host/dev_game_type")).toInt()));

    // Any nonzero stored value counts as VBR, and likewise as WEND below; only 0 or a missing key
    // selects CBR or RTSP.
    if (user->value(QStringLiteral("debug/rc_mode"), QVariant()).toInt() != 0)
        ui->radioButton_rc_mode_vbr->setChecked(true);
    else
        ui->radioButton_rc_mode_cbr->setChecked(true);

    if (user->value(QStringLiteral("debug/media_protocol"), QVariant()).toInt() != 0)
        ui->radioButton_media_protocol_wend->setChecked(true);
    else
        ui->radioButton_media_protocol_rtsp->setChecked(true);

    ui->checkBox_speed_test->setChecked(comm->value(QStringLiteral("debug/speedtest")).toBool());
}

void IniWnd4Debug::SaveIni()
{
    IniManager* user = IniManager::UserInstance;
    QSettings* comm = IniManager::CommInstance();

    user->setValue(QStringLiteral("debug/dynamic_push_rate"),
                   ui->checkBox_dynamic_push_rate->isChecked());
    user->setValue(QStringLiteral("debug/media_protocol"),
                   ui->radioButton_media_protocol_wend->isChecked() ? 1 : 0);
    user->setValue(QStringLiteral("debug/rc_mode"), ui->radioButton_rc_mode_vbr->isChecked() ? 1 : 0);
    user->setValue(QStringLiteral("debug/gop"), ui->spinBox_gop->value());
    user->setValue(QStringLiteral("debug/max_qp"), ui->spinBox_max_qp->value());
    user->setValue(QStringLiteral("debug/min_qp"), ui->spinBox_min_qp->value());
    // Text that names no protocol maps to 0, the first entry.
    user->setValue(QStringLiteral("debug/ctrl_proto"),
                   ctrlProtoTable().key(ui->comboBox_ctrl_proto->currentText(), 0));

    // Both hosts follow the one entry, so the API and launch-channel servers are saved as a
    // matching pair; an entry missing from the tables writes empty strings.
    const QString entry = ui->comboBox_addr->currentText();
    comm->setValue(QStringLiteral("sys/serverip"), apiHostTable().value(entry));
    comm->setValue(QStringLiteral("sys/serverip_ws"), wsHostTable().value(entry));
    comm->setValue(QStringLiteral("host/dev_game_ip"), ui->comboBox_addr_avail->currentText());
    // Stored as the shown text, "6" or "7"; LoadIni reads it back with toInt.
    comm->setValue(QStringLiteral("host/dev_game_type"), ui->comboBox_server_type->currentText());
    comm->setValue(QStringLiteral("debug/speedtest"), ui->checkBox_speed_test->isChecked());
}

void IniWnd4Debug::onAddrChanged(int t)
{
    // A failed fetch is cached as an empty list, which counts as a miss here, so the next call for
    // that index fetches again.
    const QStringList cached = m_addrCache.value(t);
    if (!cached.isEmpty()) {
        updateAvailableAddr(t, cached);
        return;
    }
    requestGameServerList(t, apiHostTable().value(ui->comboBox_addr->currentText()));
}

void IniWnd4Debug::requestGameServerList(int index, const QString& host)
{
    // Both boxes stay disabled until the reply finishes, so the entry cannot change while its list
    // is loading.
    ui->comboBox_addr->setEnabled(false);
    ui->comboBox_addr_avail->setEnabled(false);

    const QString path = QStringLiteral("/game/gameServerList?appId=%1").arg(QLatin1String(kAppId));
    QNetworkRequest request(QUrl(ApiEndpoint::instance().urlOn(host, path)));
    // Certificates are checked like every other API request.
    request.setSslConfiguration(ApiTls::configuration());
    QNetworkReply* reply = ApiEndpoint::instance().network()->get(request);
    // A page closed before the answer takes the reply with it.
    reply->setParent(this);
    // index is captured so the answer is filed under the entry that asked for it.
    connect(reply, &QNetworkReply::finished, this, [this, reply, index] {
        ui->comboBox_addr->setEnabled(true);
        ui->comboBox_addr_avail->setEnabled(true);
        // deleteLater only defers deletion to the event loop, so reading the reply below is still
        // valid.
        reply->deleteLater();

        if (reply->error() != QNetworkReply::NoError) {
            // Errors and unparsable bodies both leave the list with only the blank item.
            updateAvailableAddr(index, {});
            return;
        }
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll(), &parseError);
        if (parseError.error != QJsonParseError::NoError) {
            updateAvailableAddr(index, {});
            return;
        }
        // The member names are the addresses; their values mean nothing here.
        const QJsonObject data = doc.object().value(QStringLiteral("data")).toObject();
        // Hash keys come in no defined order, so the listed order may differ between fetches.
        updateAvailableAddr(index, data.toVariantHash().keys());
    });
}

void IniWnd4Debug::updateAvailableAddr(int index, QStringList res)
{
    m_addrCache.insert(index, res);
    ui->comboBox_addr_avail->clear();
    // The blank first item is where an unmatched stored address lands: setCurrentText finds no
    // match and the blank stays selected, so a save then writes an empty host/dev_game_ip.
    ui->comboBox_addr_avail->addItem(QString());
    ui->comboBox_addr_avail->addItems(res);
    ui->comboBox_addr_avail->setCurrentText(
        IniManager::CommInstance()->value(QStringLiteral("host/dev_game_ip")).toString());
}
