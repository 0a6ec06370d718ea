// The Debug settings page: the stored values it shows, the twelve values it
// writes, and the game-server list it fetches from the chosen API server.
#include "component/inimanager.h"
#include "component/payloadcipher.h"
#include "network/apiendpoint.h"
#include "network/apitls.h"
#include "platform/osutil.h"
#include "ui/settings/iniwnd4debug.h"

#include "fakes/FakeHttpsApi.h"
#include "support/launcher_app.h"

#include <QCheckBox>
#include <QAbstractItemView>
#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/launcher_fixtures.h"
#include "support/qt_children.h"

#include <memory>

using fakes::FakeHttpsApi;
using fakes::HttpReply;

namespace {

// The request path for the game-server list. It is used both for the fake's replies and for
// looking up the requests made.
const QString kListPath = QStringLiteral("/game/gameServerList");
// The fake serves the production entry ("Outer"); the development entry
// ("Inter") is a loopback address where nothing listens.
const QString kProdApi = QStringLiteral("127.0.0.1");
const QString kDevApi = QStringLiteral("127.0.0.2");

using support::child;

// Copies the texts in box order, so the comparisons check order and duplicates too.
QStringList items(const QComboBox* box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

class DebugPageTest : public support::InstallationTest
{
protected:
    void SetUp() override
    {
        launcherTestApp();
        ASSERT_NO_FATAL_FAILURE(enterAsUser("u1"));

        ASSERT_TRUE(api.start()) << "TLS fake could not start";
        ApiTls::setTrustedCertificates({api.tlsCertificate()});
        // The hosts come in pairs: dev API with dev websocket, then prod API with prod websocket.
        // Saving "Inter" writes kDevApi and "ws-dev.test"; saving "Outer" writes kProdApi and
        // "ws.test".
        IniWnd4Debug::setServerHostsForTesting({kDevApi, "ws-dev.test", kProdApi, "ws.test"});
        // Every API request goes to the fake's port. TearDown undoes this and the other
        // process-wide overrides so they don't reach later tests.
        ApiEndpoint::instance().setPortForTesting(api.port());
        // Storing kProdApi selects the "Outer" entry, the one the fake answers.
        comm()->setValue("sys/serverip", kProdApi);
        // The default answer is code 0 with an empty data object. Unless a test replaces it, the
        // available box then holds only the empty entry.
        api.setApiReply(kListPath, 0, QJsonObject());
    }
    void TearDown() override
    {
        // The overrides are undone before the base TearDown, in reverse of how SetUp made them.
        ApiTls::setTrustedCertificates({});
        IniWnd4Debug::setServerHostsForTesting({});
        ApiEndpoint::instance().setPortForTesting(0);
        InstallationTest::TearDown();
    }

    // A page whose list request has been answered.
    std::unique_ptr<IniWnd4Debug> settledPage()
    {
        auto page = std::make_unique<IniWnd4Debug>();
        QComboBox* avail = child<QComboBox>(page.get(), "comboBox_addr_avail");
        // The box is disabled while the request is out, and every settled case holds at least the
        // empty entry, so "enabled and non-empty" marks the answer as handled. With EXPECT rather
        // than ASSERT, a timeout still returns the page.
        EXPECT_TRUE(spinUntil([&] { return avail->isEnabled() && avail->count() > 0; }))
            << "game-server list never settled";
        return page;
    }

    FakeHttpsApi api{&encryptString};
};

}  // namespace

TEST_F(DebugPageTest, FreshInstallationShowsTheDefaults)
{
    auto page = settledPage();
    EXPECT_EQ(child<QComboBox>(page.get(), "comboBox_addr")->currentText(), "Outer");
    EXPECT_EQ(items(child<QComboBox>(page.get(), "comboBox_addr")), QStringList({"Inter", "Outer"}));
    EXPECT_EQ(child<QComboBox>(page.get(), "comboBox_server_type")->currentText(), "7");
    EXPECT_TRUE(child<QRadioButton>(page.get(), "radioButton_media_protocol_wend")->isChecked());
    EXPECT_FALSE(child<QRadioButton>(page.get(), "radioButton_media_protocol_rtsp")->isChecked());
    EXPECT_EQ(child<QSpinBox>(page.get(), "spinBox_gop")->value(), 500);
    EXPECT_EQ(child<QSpinBox>(page.get(), "spinBox_max_qp")->value(), 50);
    EXPECT_EQ(child<QSpinBox>(page.get(), "spinBox_min_qp")->value(), 30);
    EXPECT_TRUE(child<QCheckBox>(page.get(), "checkBox_speed_test")->isChecked());
    EXPECT_TRUE(child<QRadioButton>(page.get(), "radioButton_rc_mode_cbr")->isChecked());
    EXPECT_TRUE(child<QCheckBox>(page.get(), "checkBox_dynamic_push_rate")->isChecked());
    EXPECT_EQ(child<QComboBox>(page.get(), "comboBox_ctrl_proto")->currentText(), "Arq");
    EXPECT_EQ(items(child<QComboBox>(page.get(), "comboBox_ctrl_proto")), QStringList({"Enet", "Evpp", "Arq"}));
    // The popup views of all four boxes carry the same object name.
    for (const char* box : {"comboBox_addr", "comboBox_ctrl_proto", "comboBox_addr_avail", "comboBox_server_type"})
        EXPECT_EQ(child<QComboBox>(page.get(), box)->view()->objectName(), "combobox_view") << box;
}

TEST_F(DebugPageTest, OutOfRangeValuesShowAndSaveAsTheFirstChoice)
{
    // An address that matches no host selects "Inter", the box's first entry.
    comm()->setValue("sys/serverip", "somewhere.else");
    comm()->setValue("host/dev_game_type", 9);
    comm()->setValue("host/dev_game_ip", "10.1.1.1:9000");
    // Calling QSettings::setValue by name writes the raw values and bypasses any setValue of
    // user()'s own class.
    user()->QSettings::setValue("debug/ctrl_proto", 5);
    user()->QSettings::setValue("debug/max_qp", 80);
    user()->QSettings::setValue("debug/min_qp", 0);
    user()->QSettings::setValue("debug/gop", -4);

    auto page = settledPage();  // "Inter": nothing listens, the list is empty
    EXPECT_EQ(child<QComboBox>(page.get(), "comboBox_addr")->currentText(), "Inter");
    EXPECT_EQ(child<QComboBox>(page.get(), "comboBox_ctrl_proto")->currentText(), "Enet");
    EXPECT_EQ(child<QComboBox>(page.get(), "comboBox_server_type")->currentText(), "6");
    // The stored 80 shows as 50, 0 shows as 1 and -4 shows as 0. SaveIni then writes these shown
    // values back in place of the stored ones.
    EXPECT_EQ(child<QSpinBox>(page.get(), "spinBox_max_qp")->value(), 50);
    EXPECT_EQ(child<QSpinBox>(page.get(), "spinBox_min_qp")->value(), 1);
    EXPECT_EQ(child<QSpinBox>(page.get(), "spinBox_gop")->value(), 0);

    page->SaveIni();
    // With "Inter" chosen, saving writes the dev pair of hosts.
    EXPECT_EQ(comm()->value("sys/serverip").toString(), kDevApi);
    EXPECT_EQ(comm()->value("sys/serverip_ws").toString(), "ws-dev.test");
    EXPECT_EQ(comm()->value("host/dev_game_type").toString(), "6");
    // The list is empty apart from "", so the stored game address is replaced by "".
    EXPECT_EQ(comm()->value("host/dev_game_ip").toString(), "");
    EXPECT_EQ(user()->value("debug/ctrl_proto").toInt(), 0);
    EXPECT_EQ(user()->value("debug/max_qp").toInt(), 50);
    EXPECT_EQ(user()->value("debug/min_qp").toInt(), 1);
    EXPECT_EQ(user()->value("debug/gop").toInt(), 0);
}

TEST_F(DebugPageTest, SaveWritesEveryValueAndKeepsOnlyDifferencesPerUser)
{
    auto page = settledPage();
    child<QRadioButton>(page.get(), "radioButton_rc_mode_vbr")->click();
    child<QRadioButton>(page.get(), "radioButton_media_protocol_rtsp")->click();
    // 9999999 comes back unchanged from the user's file, so the spin box accepts a value that
    // large.
    child<QSpinBox>(page.get(), "spinBox_gop")->setValue(9999999);
    child<QCheckBox>(page.get(), "checkBox_speed_test")->click();
    child<QComboBox>(page.get(), "comboBox_ctrl_proto")->setCurrentText("Evpp");
    child<QComboBox>(page.get(), "comboBox_server_type")->setCurrentText("6");
    page->SaveIni();

    struct Case
    {
        const char* key;
        QVariant value;
        bool perUser;  // differs from "comm.ini", so kept in the user's file
    } userCases[] = {
        {"debug/rc_mode", 1, true},
        {"debug/media_protocol", 0, true},
        {"debug/gop", 9999999, true},
        {"debug/ctrl_proto", 1, true},
        {"debug/max_qp", 50, false},
        {"debug/min_qp", 30, false},
        {"debug/dynamic_push_rate", true, false},
    };
    for (const Case& c : userCases) {
        EXPECT_EQ(user()->value(c.key).toString(), c.value.toString()) << c.key;
        // value() can fall back to the installation's file; userHolds reports whether the key is
        // in the user's own file. max_qp 50, for example, is read back but not held.
        EXPECT_EQ(userHolds(c.key), c.perUser) << c.key;
    }
    EXPECT_EQ(comm()->value("sys/serverip").toString(), kProdApi);
    EXPECT_EQ(comm()->value("sys/serverip_ws").toString(), "ws.test");
    EXPECT_EQ(comm()->value("host/dev_game_type").toString(), "6");
    // The speed-test box was on by default and was clicked off. Its value is written to comm.ini,
    // not per user.
    EXPECT_FALSE(comm()->value("debug/speedtest").toBool());
    // Only presence is checked: the list was empty, so the key holds the empty entry's text.
    EXPECT_TRUE(comm()->contains("host/dev_game_ip"));

    // Choosing the installation's values again removes them from the user's file.
    child<QRadioButton>(page.get(), "radioButton_rc_mode_cbr")->click();
    child<QRadioButton>(page.get(), "radioButton_media_protocol_wend")->click();
    page->SaveIni();
    EXPECT_FALSE(userHolds("debug/rc_mode"));
    EXPECT_FALSE(userHolds("debug/media_protocol"));
}

TEST_F(DebugPageTest, ListRequestIsAPlainGetAndItsNamesFillTheBox)
{
    QJsonObject data;
    // The server names are the keys of the data object; values of any type, here an object and a
    // number, are not shown.
    data.insert("10.0.0.5:7000", QJsonObject{{"load", 3}});
    data.insert("10.0.0.6:7000", 1);
    api.setApiReply(kListPath, 0, data);
    // A stored address that is among the names becomes the current item once the answer arrives.
    comm()->setValue("host/dev_game_ip", "10.0.0.6:7000");

    auto page = std::make_unique<IniWnd4Debug>();
    QComboBox* addr = child<QComboBox>(page.get(), "comboBox_addr");
    QComboBox* avail = child<QComboBox>(page.get(), "comboBox_addr_avail");
    // Both boxes wait for the answer.
    EXPECT_FALSE(addr->isEnabled());
    EXPECT_FALSE(avail->isEnabled());
    EXPECT_EQ(avail->count(), 0);
    ASSERT_TRUE(spinUntil([&] { return avail->isEnabled(); }));
    EXPECT_TRUE(addr->isEnabled());

    const QStringList shown = items(avail);
    ASSERT_EQ(shown.size(), 3);
    // The empty entry comes first. The names after it are compared as a set, so the test does not
    // depend on their order.
    EXPECT_EQ(shown[0], "");
    EXPECT_EQ(QSet<QString>(shown.begin() + 1, shown.end()), QSet<QString>({"10.0.0.5:7000", "10.0.0.6:7000"}));
    EXPECT_EQ(avail->currentText(), "10.0.0.6:7000");

    const QList<fakes::HttpRequest> requests = api.requestsTo(kListPath);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, "GET");
    // The query carries only the app id: no user or token goes with the list request.
    EXPECT_EQ(requests[0].rawQuery, "appId=10112");
    EXPECT_TRUE(requests[0].body.isEmpty());

    page->SaveIni();
    EXPECT_EQ(comm()->value("host/dev_game_ip").toString(), "10.0.0.6:7000");
}

TEST_F(DebugPageTest, UnusableRepliesLeaveOnlyTheEmptyEntry)
{
    struct Case
    {
        const char* name;
        HttpReply reply;
    } cases[] = {
        {"data is an array", {200, R"({"code":0,"data":["10.0.0.5:7000"]})"}},
        {"no data", {200, R"({"code":0})"}},
        {"not JSON", {200, "<html>busy</html>", "text/html"}},
        {"server error", {500, R"({"code":0,"data":{"10.0.0.5:7000":1}})"}},
    };
    comm()->setValue("host/dev_game_ip", "10.0.0.5:7000");
    for (const Case& c : cases) {
        api.setReply(kListPath, c.reply);
        auto page = settledPage();
        QComboBox* avail = child<QComboBox>(page.get(), "comboBox_addr_avail");
        EXPECT_EQ(items(avail), QStringList({""})) << c.name;
        EXPECT_TRUE(child<QComboBox>(page.get(), "comboBox_addr")->isEnabled()) << c.name;
        page->SaveIni();
        EXPECT_EQ(comm()->value("host/dev_game_ip").toString(), "") << c.name;
        // The stored address is restored, so every case starts from the same setting.
        comm()->setValue("host/dev_game_ip", "10.0.0.5:7000");
    }
}

TEST_F(DebugPageTest, ServerWithAnUntrustedCertificateGivesNoList)
{
    api.setApiReply(kListPath, 0, QJsonObject{{"10.0.0.5:7000", 1}});
    // With nothing trusted, the TLS handshake fails before any HTTP request, so the fake records
    // none; the page still settles with the empty entry.
    ApiTls::setTrustedCertificates({});
    auto page = settledPage();
    EXPECT_EQ(items(child<QComboBox>(page.get(), "comboBox_addr_avail")), QStringList({""}));
    EXPECT_TRUE(api.requestsTo(kListPath).isEmpty());
}

TEST_F(DebugPageTest, EditsNeverReportAChange)
{
    auto page = settledPage();
    QSignalSpy changed(page.get(), &IniWnd4Debug::sigIniChanged);
    child<QSpinBox>(page.get(), "spinBox_gop")->setValue(42);
    child<QRadioButton>(page.get(), "radioButton_rc_mode_vbr")->click();
    child<QCheckBox>(page.get(), "checkBox_dynamic_push_rate")->click();
    // Switching the address box does not fetch again, as the single recorded request below shows.
    child<QComboBox>(page.get(), "comboBox_addr")->setCurrentText("Inter");
    EXPECT_EQ(changed.count(), 0);
    // The list stays that of the entry shown when the page was built.
    EXPECT_EQ(api.requestsTo(kListPath).size(), 1);
}

TEST_F(DebugPageTest, PageClosedBeforeTheAnswerIsSafe)
{
    HttpReply held;
    // hold makes the fake take the request without answering. The page is destroyed while the
    // answer is still pending.
    held.hold = true;
    api.setReply(kListPath, held);
    {
        IniWnd4Debug page;
        ASSERT_TRUE(api.waitForRequests(1));
    }
    // The manager went with the page: nothing may run on the dead page.
    spinUntil([] { return false; }, 200);
    SUCCEED();
}
