// The HTTPS API client against a loopback TLS fake of the service's API
// (self-signed certificate): how each request is built, how each reply
// becomes one result signal, and the connectivity check.
#include "component/payloadcipher.h"
#include "fakes/FakeHttpsApi.h"
#include "network/apitls.h"
#include "support/launcher_app.h"
#include "network/tcpsocketcontroller.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>

using fakes::FakeHttpsApi;
using fakes::FakeHttpServer;
using fakes::HttpReply;
using RT = TcpSocketController::RequestType;

namespace {

// Every result signal of one controller, in the order emitted.
struct Emission
{
    // Name passed to add, such as "Login" or "BandWidth"; the tests compare it against the
    // expected signal of each case.
    QString signal;
    // Signal arguments in parameter order; the tests compare whole lists, so the QVariant types
    // must match too, e.g. an int port against an int, not a string.
    QVariantList args;
};

// Connects to each of the nine result signals of one controller and appends one Emission per
// emission, so a test can check that exactly one signal fired and with which arguments.
class Recorder
{
public:
    explicit Recorder(TcpSocketController& c)
    {
        using C = TcpSocketController;
        QObject::connect(&c, &C::sigResultWebAccess, [this](QString url) { add("WebAccess", {url}); });
        QObject::connect(&c, &C::sigResultLogin, [this](bool ok, QString msg, QString token, QString uid) {
            add("Login", {ok, msg, token, uid});
        });
        QObject::connect(&c, &C::sigResultCloudPoint, [this](int points) { add("CloudPoint", {points}); });
        // Nine arguments; only the port at index 1 is an int, which is the shape kBandwidthFailure
        // rebuilds.
        QObject::connect(&c, &C::sigResultBandWidth,
                         [this](QString ip, int port, QString testid, QString maxSpeed, QString maxDelay,
                                QString enableBitrate, QString bitrate, QString bitrateConfig,
                                QString hw) {
                             add("BandWidth", {ip, port, testid, maxSpeed, maxDelay, enableBitrate,
                                               bitrate, bitrateConfig, hw});
                         });
        // Carries no arguments, so its Emission has an empty args list, matching the {} expected
        // in the cases.
        QObject::connect(&c, &C::sigResultBandWidthDone, [this] { add("BandWidthDone", {}); });
        QObject::connect(&c, &C::sigResultGameNotice, [this](QString msg) { add("GameNotice", {msg}); });
        QObject::connect(&c, &C::sigResultPurchase, [this](QString data, QString order, QString sub) {
            add("Purchase", {data, order, sub});
        });
        QObject::connect(&c, &C::sigResultPurchaseStatus, [this](int ret, int price, int points, int extra) {
            add("PurchaseStatus", {ret, price, points, extra});
        });
        // The whole list becomes one QVariant holding a QStringList, so expectations wrap it as
        // {QStringList{...}}.
        QObject::connect(&c, &C::sigResultPurchaseItemStatus,
                         [this](QStringList items) { add("PurchaseItemStatus", {items}); });
    }
    // Public so run can hand the recorded list back after the controller is gone.
    QList<Emission> emissions;

private:
    void add(const char* name, const QVariantList& args) { emissions.append({QString::fromLatin1(name), args}); }
};

// Path of each request type, shared by issue, which builds the URL, by the fake's reply setup and
// by the SCOPED_TRACE labels; a value outside the enum yields "" and so the bare base URL.
const char* pathOf(RT type)
{
    switch (type) {
    case RT::RT_Login: return "/login";
    case RT::RT_WebsiteAccess: return "/loginArdentAuth";
    case RT::RT_CloudPonitBalance: return "/user/queryCoin";
    case RT::RT_BandWidthTest: return "/user/testSpeed";
    case RT::RT_BandWidthTestDone: return "/user/endTestSpeed";
    case RT::RT_GameNotice: return "/data/serverNotice";
    case RT::RT_Purchase: return "/order/newCreateOrder";
    case RT::RT_PurchaseStatus: return "/order/queryOrder";
    case RT::RT_PurchaseItemStatus: return "/order/listProduct";
    }
    return "";
}

// Holds "+", "/" and "=", so the tests see whether the token travels percent-encoded and whether
// it leaks into log lines in either form.
const QString kApiToken = QStringLiteral("tok+en/42==");

// A password whose cipher text holds both "+" and "/".
const QString& password()
{
    // Computed once: tries at most 1000 candidates with a blank, a "+", a non-ASCII letter and a
    // "/", and keeps the first whose cipher text holds both "+" and "/". If none qualifies the
    // result is empty, which the sign-in test asserts against.
    static const QString chosen = [] {
        for (int i = 0; i < 1000; ++i) {
            const QString candidate = QStringLiteral("pa ss+wörd/%1").arg(i);
            const QString cipher = encryptString(candidate);
            if (cipher.contains('+') && cipher.contains('/'))
                return candidate;
        }
        return QString();
    }();
    return chosen;
}

// Sends the request of that type with fixed arguments to base + its path.
void issue(TcpSocketController& c, RT type, const QString& base)
{
    const QString url = base + QString::fromLatin1(pathOf(type));
    switch (type) {
    // The "@" of the account must arrive as %40 in the raw query, which the sign-in test checks.
    case RT::RT_Login: c.loginUser("alice@home", password(), "1", "0.0.986", "10112", url); break;
    case RT::RT_WebsiteAccess: c.requestWebsiteAccess(url, kApiToken, "https://portal.example/profile"); break;
    case RT::RT_CloudPonitBalance: c.requestCloudPonitBalance(url, "alice", kApiToken); break;
    case RT::RT_BandWidthTest: c.requestBandWidthTest(url, "alice", kApiToken); break;
    case RT::RT_BandWidthTestDone: c.requestBandWidthTestDone(url, "alice", kApiToken, "t-9", "2048,17"); break;
    case RT::RT_GameNotice: c.requestGameNotice(url, kApiToken); break;
    case RT::RT_Purchase:
        // Price 600 and the phone "138 0013" with a blank are the values the purchase test
        // rebuilds with orderText for comparison.
        c.requestPurchase(url, kApiToken, "alice", "10000", "3", "alih5", 600, "1700000000", "138 0013");
        break;
    case RT::RT_PurchaseStatus: c.requestPurchaseStatus(url, "alice", kApiToken, "ord-7"); break;
    case RT::RT_PurchaseItemStatus: c.requestPurchaseItemStatus(url, "alice", kApiToken, "10000"); break;
    }
}

// The request has been handled: reply read and its manager deleted.
bool settled(const TcpSocketController& c)
{
    // Requires both the cleared pending flag and no QNetworkAccessManager child left, so waiting
    // stops only after the reply was read and its manager deleted, not merely when a signal fired.
    return !c.pending && c.findChildren<QNetworkAccessManager*>().isEmpty();
}

// Starts a fresh loopback TLS fake per test and makes its certificate the only trusted one;
// TearDown clears that trust again.
class HttpsApiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        launcherTestApp();
        ASSERT_TRUE(api.start()) << "TLS fake could not start (openssl tool or TLS support missing)";
        // Trust exactly the fake's self-signed certificate; without this the controller refuses
        // the TLS connection, as ServerWithAnUntrustedCertificateIsNotTalkedTo shows by clearing
        // the list.
        ApiTls::setTrustedCertificates({api.tlsCertificate()});
    }
    // Emptying the trust list keeps the fake's certificate from being trusted in later tests,
    // including the plain-HTTP connectivity test.
    void TearDown() override { ApiTls::setTrustedCertificates({}); }

    // Sends one request of that type and waits until it is handled.
    QList<Emission> run(RT type, const QString& base = QString())
    {
        // A new controller per call, so pending, requestType and the recorded emissions never
        // carry over between cases.
        TcpSocketController c;
        Recorder rec(c);
        // An empty base means the fake's own root URL; UnreachableServerGivesTheFailureForm passes
        // a closed port instead.
        issue(c, type, base.isEmpty() ? api.url(QString()) : base);
        // Both fields are set synchronously by the request call, before any reply arrives.
        EXPECT_TRUE(c.pending);
        EXPECT_EQ(c.requestType, static_cast<qint16>(type));
        // Runs the event loop until settled; on timeout the failure is reported, but whatever was
        // recorded is still returned.
        EXPECT_TRUE(spinUntil([&] { return settled(c); })) << "request of type " << int(type) << " not settled";
        // The request type is checked again to show it stays as it was after the reply is handled.
        EXPECT_EQ(c.requestType, static_cast<qint16>(type));
        return rec.emissions;
    }

    // The fake gets the client's own encryptString, so setEncryptedReply produces data the
    // controller can decrypt.
    FakeHttpsApi api{&encryptString};
};

// --- Requests ---------------------------------------------------------------

TEST_F(HttpsApiTest, EveryRequestIsAnEmptyFormPostWithItsQueryItemsInOrder)
{
    // Each case lists the query item names in the order the request must carry them.
    struct Case
    {
        RT type;
        QStringList items;
    };
    const Case cases[] = {
        {RT::RT_Login, {"passportId", "password", "deviceId", "version", "appId"}},
        {RT::RT_WebsiteAccess, {"redirect_uri", "token"}},
        {RT::RT_CloudPonitBalance, {"user", "token"}},
        {RT::RT_BandWidthTest, {"user", "token", "source"}},
        {RT::RT_BandWidthTestDone, {"user", "token", "testId", "testResult", "source"}},
        {RT::RT_GameNotice, {"token"}},
        {RT::RT_Purchase, {"token", "param"}},
        {RT::RT_PurchaseStatus, {"param", "token"}},
        {RT::RT_PurchaseItemStatus, {"param", "token"}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(pathOf(tc.type));
        // Cleared so the single recorded request belongs to this case alone.
        api.clearRequests();
        run(tc.type);
        ASSERT_EQ(api.requests().size(), 1);
        const fakes::HttpRequest& req = api.requests().first();
        EXPECT_EQ(req.method, "POST");
        EXPECT_EQ(req.path, QString::fromLatin1(pathOf(tc.type)));
        EXPECT_EQ(req.itemNames(), tc.items);
        EXPECT_EQ(req.headers.value("content-type"), "application/x-www-form-urlencoded");
        // A missing Content-Length header counts as "0", so both forms of an empty body pass.
        EXPECT_EQ(req.headers.value("content-length", "0"), "0");
        EXPECT_TRUE(req.body.isEmpty());
        // Only the two bandwidth requests carry "source", and it must be "win".
        if (tc.items.contains("source")) {
            EXPECT_EQ(req.item("source"), "win");
        }
    }
}

TEST_F(HttpsApiTest, SignInSendsAccountAndEncryptedPasswordPercentEncoded)
{
    run(RT::RT_Login);
    ASSERT_EQ(api.requests().size(), 1);
    const fakes::HttpRequest& req = api.requests().first();
    // The raw query holds the escaped form, while item gives the decoded one.
    EXPECT_EQ(req.rawItem("passportId"), "alice%40home");
    EXPECT_EQ(req.item("passportId"), "alice@home");
    // "+", "/" and "=" of the Base64 text travel percent-encoded.
    const QString cipher = encryptString(password());
    ASSERT_FALSE(password().isEmpty());
    // The entire cipher text is percent-encoded, so its "+" cannot turn into a blank on the server
    // side.
    EXPECT_EQ(req.rawItem("password"), QString::fromLatin1(QUrl::toPercentEncoding(cipher)));
    // Decrypting the decoded item gives back the original password, proving nothing was altered in
    // transit.
    EXPECT_EQ(decryptString(req.item("password")), password());
    EXPECT_EQ(req.item("deviceId"), "1");
    EXPECT_EQ(req.item("version"), "0.0.986");
    EXPECT_EQ(req.item("appId"), "10112");
}

TEST_F(HttpsApiTest, PurchaseRequestsCarryTheirParamTextEncrypted)
{
    struct Case
    {
        RT type;
        QString plain;
    };
    // The purchase plain text is built with the same orderText helper and local IP the controller
    // uses; the other two are fixed JSON texts in the controller's spacing.
    const Case cases[] = {
        {RT::RT_Purchase, TcpSocketController::orderText(TcpSocketController::getLocalIp(), "alice", 600,
                                                         "1700000000", "alih5", "10000", "3", "138 0013")},
        {RT::RT_PurchaseStatus, R"({ "user": "alice", "orderId": "ord-7", "source": "win" })"},
        {RT::RT_PurchaseItemStatus, R"({ "user": "alice", "gameId": "10000", "source": "win" })"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(pathOf(tc.type));
        api.clearRequests();
        run(tc.type);
        ASSERT_EQ(api.requests().size(), 1);
        const fakes::HttpRequest& req = api.requests().first();
        // Plain Base64: only what the URL builder itself escapes is encoded.
        EXPECT_EQ(req.item("param"), encryptString(tc.plain));
        // Unlike the sign-in password, "+" and "/" must appear unescaped in the raw param.
        EXPECT_FALSE(req.rawItem("param").contains("%2B") || req.rawItem("param").contains("%2F"));
        EXPECT_EQ(req.item("token"), kApiToken);
    }
}

// No fixture: orderText is static and needs neither the fake nor the app.
TEST(HttpsApiPayload, OrderTextIsOneLineWithBarePriceAndCollapsedBlanks)
{
    struct Case
    {
        int price;
        QString subject, phone, expected;
    };
    // Case two shows that runs of blanks and newlines in the subject shrink to one blank ("a
    // b\nc" to "a b c"), while the phone only has its tab turned into a blank and keeps its outer
    // blanks; the price is written unquoted.
    const Case cases[] = {
        {600, "1700000000", "13800138000",
         R"({ "buyerIp": "10.1.2.3", "user": "alice", "price": 600, "subject": "1700000000", "payType": "wxapi", "gameId": "10000", "productId": "3", "source": "win", "phone" : "13800138000" })"},
        {0, "a  b\nc", " 138\t0013 ",
         R"({ "buyerIp": "10.1.2.3", "user": "alice", "price": 0, "subject": "a b c", "payType": "wxapi", "gameId": "10000", "productId": "3", "source": "win", "phone" : " 138 0013 " })"},
        // A placeholder-like value stays as typed.
        {5, "%9", "%1",
         R"({ "buyerIp": "10.1.2.3", "user": "alice", "price": 5, "subject": "%9", "payType": "wxapi", "gameId": "10000", "productId": "3", "source": "win", "phone" : "%1" })"},
    };
    for (const Case& tc : cases) {
        EXPECT_EQ(TcpSocketController::orderText("10.1.2.3", "alice", tc.price, tc.subject, "wxapi",
                                                 "10000", "3", tc.phone),
                  tc.expected);
    }
}

TEST_F(HttpsApiTest, LogLinesNeverHoldTokenOrPassword)
{
    // Collects the log lines written while it is alive, so both requests below are covered.
    LogCapture log;
    // A 500 reply sends sign-in down its failure path, so that path's logging is checked as well.
    api.setReply("/login", HttpReply{500, "oops", "text/plain", false});
    const QList<Emission> got = run(RT::RT_Login);
    run(RT::RT_CloudPonitBalance);

    EXPECT_TRUE(log.contains("tcp request: loginUser"));
    EXPECT_TRUE(log.contains("tcp request: requestCloudPonitBalance"));
    const QString cipher = encryptString(password());
    // Each secret is checked in every form that could appear: plain token and password, the cipher
    // text, and both percent-encoded forms.
    for (const QString& secret : {kApiToken, password(), cipher, QString::fromLatin1(QUrl::toPercentEncoding(cipher)),
                                  QString::fromLatin1(QUrl::toPercentEncoding(kApiToken))}) {
        for (const QString& line : log.lines)
            EXPECT_FALSE(line.contains(secret)) << line.toStdString();
    }
    ASSERT_EQ(got.size(), 1);
    // The failure message shown to the player must not echo the encoded password, for example
    // through a request URL.
    EXPECT_FALSE(got[0].args[1].toString().contains(QUrl::toPercentEncoding(cipher)));
}

// --- Replies ----------------------------------------------------------------

QJsonObject bandwidthData()
{
    // All members are strings except the numeric port; the "mistyped members" case swaps these
    // types.
    return QJsonObject{{"ip", "127.0.0.1"}, {"port", 9000}, {"testId", "t-1"}, {"maxNetSpeed", "4096"}, {"maxDelay", "80"}, {"enableStartRate", "1"}, {"bitrate", "8000"}, {"bitrateConfig", "cfg"}, {"enableHardwareSpeedup", "0"}};
}

// Shape of a failed BandWidth signal: eight empty strings, with the port slot carrying the failure
// code, e.g. -2 for reply code 22003.
const QVariantList kBandwidthFailure(int port)
{
    return {QString(), port, QString(), QString(), QString(), QString(), QString(), QString(), QString()};
}

TEST_F(HttpsApiTest, EachReplyBecomesOneResultSignal)
{
    // Plain sends code and data as given, Encrypted has the fake encrypt the data first, and Raw
    // sends the whole HttpReply unchanged.
    enum class Reply {
        Plain,
        Encrypted,
        Raw
    };
    struct Case
    {
        const char* name;
        RT type;
        Reply kind;
        int code;
        QJsonValue data;
        QString signal;  // empty: no signal at all
        QVariantList args;
        // Only read for Reply::Raw cases.
        HttpReply raw = {};
    };
    // Port as a string and speed as a number: the expected signal gives 0 and an empty string for
    // them, so members of the wrong JSON type are not converted.
    QJsonObject bwStringPort = bandwidthData();
    bwStringPort["port"] = "9000";
    bwStringPort["maxNetSpeed"] = 4096;
    // Only p1, p4 and p5 are expected: p2 has deleteFlag 1, the third has an empty productId, and
    // p4 without any flag still counts.
    const QJsonArray products{QJsonObject{{"deleteFlag", 0}, {"productId", "p1"}},
                              QJsonObject{{"deleteFlag", 1}, {"productId", "p2"}},
                              QJsonObject{{"deleteFlag", 0}, {"productId", ""}},
                              QJsonObject{{"productId", "p4"}},
                              QJsonObject{{"deleteFlag", 0}, {"productId", "p5"}}};
    // Notable mappings: a reply without "code" counts as success; HTTP 500 wins over a body code
    // of 0; balance code 22005 gives -2 and other codes -1; bandwidth codes 22003 and 22006 give
    // -2 and -3; a refused "probe done" still emits BandWidthDone; and data that cannot be
    // decrypted or parsed gives the empty or -1 form.
    const Case cases[] = {
        {"login ok", RT::RT_Login, Reply::Encrypted, 0, QJsonObject{{"token", "T1"}, {"uid", "U1"}}, "Login", {true, QString(), "T1", "U1"}},
        {"login ok without token", RT::RT_Login, Reply::Encrypted, 0, QJsonObject{{"uid", "U1"}}, "Login", {true, QString(), QString(), "U1"}},
        {"login refused", RT::RT_Login, Reply::Encrypted, 1, QJsonValue("wrong password"), "Login", {false, "wrong password", QString(), QString()}},
        {"login reply without code", RT::RT_Login, Reply::Raw, 0, {}, "Login", {true, QString(), "T2", "U2"}, HttpReply{200, QJsonDocument(QJsonObject{{"data", encryptString(R"({"token":"T2","uid":"U2"})")}}).toJson(), "application/json", false}},
        {"portal address", RT::RT_WebsiteAccess, Reply::Plain, 0, QJsonValue("https://portal.example/once"), "WebAccess", {"https://portal.example/once"}},
        {"portal refused", RT::RT_WebsiteAccess, Reply::Plain, 4, QJsonValue("x"), "WebAccess", {QString()}},
        {"balance", RT::RT_CloudPonitBalance, Reply::Encrypted, 0, QJsonObject{{"coin", 42}}, "CloudPoint", {42}},
        {"balance of an invalid account", RT::RT_CloudPonitBalance, Reply::Plain, 22005, QJsonValue("x"), "CloudPoint", {-2}},
        {"balance other code", RT::RT_CloudPonitBalance, Reply::Plain, 7, QJsonValue("x"), "CloudPoint", {-1}},
        {"balance HTTP error", RT::RT_CloudPonitBalance, Reply::Raw, 0, {}, "CloudPoint", {-1}, HttpReply{500, "{\"code\":0}", "application/json", false}},
        {"probe server", RT::RT_BandWidthTest, Reply::Plain, 0, bandwidthData(), "BandWidth", {"127.0.0.1", 9000, "t-1", "4096", "80", "1", "8000", "cfg", "0"}},
        {"probe server, mistyped members", RT::RT_BandWidthTest, Reply::Plain, 0, bwStringPort, "BandWidth", {"127.0.0.1", 0, "t-1", QString(), "80", "1", "8000", "cfg", "0"}},
        {"service maintenance", RT::RT_BandWidthTest, Reply::Plain, 22003, QJsonValue("x"), "BandWidth",
         kBandwidthFailure(-2)},
        {"game maintenance", RT::RT_BandWidthTest, Reply::Plain, 22006, QJsonValue("x"), "BandWidth",
         kBandwidthFailure(-3)},
        {"probe server other code", RT::RT_BandWidthTest, Reply::Plain, 1, QJsonValue("x"), "BandWidth",
         kBandwidthFailure(-1)},
        {"probe server unreadable", RT::RT_BandWidthTest, Reply::Raw, 0, {}, "BandWidth", kBandwidthFailure(-1), HttpReply{200, "not json", "text/plain", false}},
        {"probe done", RT::RT_BandWidthTestDone, Reply::Plain, 0, {}, "BandWidthDone", {}},
        {"probe done refused", RT::RT_BandWidthTestDone, Reply::Plain, 9, {}, "BandWidthDone", {}},
        {"notice", RT::RT_GameNotice, Reply::Plain, 0, QJsonObject{{"content", "maintenance at 3"}}, "GameNotice", {"maintenance at 3"}},
        {"notice refused", RT::RT_GameNotice, Reply::Plain, 3, QJsonObject{{"content", "x"}}, "GameNotice", {QString()}},
        {"order", RT::RT_Purchase, Reply::Encrypted, 0, QJsonObject{{"attach", "qr-text"}, {"externalOrderId", "o-1"}, {"subOrderId", "s-1"}}, "Purchase", {"qr-text", "o-1", "s-1"}},
        {"order unreadable", RT::RT_Purchase, Reply::Plain, 0, QJsonValue("bm90IGNpcGhlcg=="), "Purchase", {QString(), QString(), QString()}},
        {"order status", RT::RT_PurchaseStatus, Reply::Encrypted, 0, QJsonObject{{"payStatus", 1}, {"paidAmount", 600}, {"productQuantity", 60}, {"present", 6}}, "PurchaseStatus", {1, 600, 60, 6}},
        {"order status unreadable", RT::RT_PurchaseStatus, Reply::Encrypted, 0, QJsonValue("{not json"), "PurchaseStatus", {-1, 0, 0, 0}},
        {"order status refused", RT::RT_PurchaseStatus, Reply::Plain, 2, {}, "PurchaseStatus", {-1, 0, 0, 0}},
        {"products", RT::RT_PurchaseItemStatus, Reply::Encrypted, 0, products, "PurchaseItemStatus", {QStringList{"p1", "p4", "p5"}}},
        {"no products", RT::RT_PurchaseItemStatus, Reply::Encrypted, 0, QJsonArray(), "PurchaseItemStatus", {QStringList()}},
        {"products unreadable", RT::RT_PurchaseItemStatus, Reply::Encrypted, 0, QJsonValue("[oops"), "PurchaseItemStatus", {QStringList()}},
    };
    // Each case replaces the reply stored for its path, so cases sharing a path do not interfere.
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        const QString path = QString::fromLatin1(pathOf(tc.type));
        switch (tc.kind) {
        case Reply::Plain: api.setApiReply(path, tc.code, tc.data); break;
        case Reply::Encrypted: api.setEncryptedReply(path, tc.code, tc.data); break;
        case Reply::Raw: api.setReply(path, tc.raw); break;
        }
        const QList<Emission> got = run(tc.type);
        // An empty signal would mean no emission is expected; every case above names one.
        if (tc.signal.isEmpty()) {
            EXPECT_TRUE(got.isEmpty());
            continue;
        }
        ASSERT_EQ(got.size(), 1);
        EXPECT_EQ(got[0].signal, tc.signal);
        EXPECT_EQ(got[0].args, tc.args);
    }
}

// The player reads the failure: a sentence of the interface, never the
// network stack's or the parser's own English text.
TEST_F(HttpsApiTest, SignInFailuresCarryAMessage)
{
    struct Case
    {
        const char* name;
        HttpReply reply;
        const char* message;
    };
    // A 200 reply that is not JSON gets the "could not be read" sentence, and an HTTP error gets
    // the same sentence as an unreachable server.
    const Case cases[] = {
        {"not JSON", HttpReply{200, "<html>", "text/html", false},
         "The server's reply could not be read. Please try again later."},
        {"HTTP error", HttpReply{500, "{}", "application/json", false},
         "Cannot connect to the server. Check your network and try again."},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        api.setReply("/login", tc.reply);
        const QList<Emission> got = run(RT::RT_Login);
        ASSERT_EQ(got.size(), 1);
        EXPECT_EQ(got[0].args[0], false);
        EXPECT_EQ(got[0].args[1].toString(), QString::fromLatin1(tc.message));
        EXPECT_EQ(got[0].args[2], QString());
        EXPECT_EQ(got[0].args[3], QString());
    }
}

TEST_F(HttpsApiTest, ServerWithAnUntrustedCertificateIsNotTalkedTo)
{
    // With no trusted certificate the fake's self-signed one fails verification, so the handshake
    // stops before any HTTP request is recorded, yet sign-in still emits one failed Login.
    ApiTls::setTrustedCertificates({});
    api.setReply("/login", HttpReply{200, "{\"code\":0,\"data\":{}}", "application/json", false});
    api.clearRequests();
    const QList<Emission> got = run(RT::RT_Login);
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].args[0], false);
    EXPECT_TRUE(api.requests().isEmpty()) << "the request crossed an unverified connection";
}

TEST_F(HttpsApiTest, UnreachableServerGivesTheFailureForm)
{
    // Takes a free port from the OS and closes it right away, so connecting to it is refused.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const QString base = QStringLiteral("https://127.0.0.1:%1").arg(probe.serverPort());
    probe.close();

    struct Case
    {
        RT type;
        QString signal;
    };
    const Case cases[] = {
        {RT::RT_Login, "Login"},
        {RT::RT_CloudPonitBalance, "CloudPoint"},
        {RT::RT_BandWidthTest, "BandWidth"},
        {RT::RT_BandWidthTestDone, "BandWidthDone"},
        {RT::RT_PurchaseItemStatus, "PurchaseItemStatus"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(pathOf(tc.type));
        const QList<Emission> got = run(tc.type, base);
        ASSERT_EQ(got.size(), 1);
        EXPECT_EQ(got[0].signal, tc.signal);
        if (tc.type == RT::RT_Login) {
            EXPECT_EQ(got[0].args[0], false);
            EXPECT_EQ(got[0].args[1].toString(), "Cannot connect to the server. Check your network and try again.");
        } else if (tc.type == RT::RT_CloudPonitBalance) {
            // The balance failure form is the single value -1.
            EXPECT_EQ(got[0].args, QVariantList{-1});
        } else if (tc.type == RT::RT_BandWidthTest) {
            EXPECT_EQ(got[0].args, kBandwidthFailure(-1));
        } else if (tc.type == RT::RT_PurchaseItemStatus) {
            // The product list failure form is one empty QStringList; BandWidthDone is checked by
            // name only, since it has no arguments.
            EXPECT_EQ(got[0].args, QVariantList{QStringList()});
        }
    }
}

// --- Connectivity check -----------------------------------------------------

TEST(HttpsApiConnectivity, NetworkIsUpOnlyWhenTheCheckSiteSendsABody)
{
    // Without the fixture, the app is set up here, and a plain HTTP server stands in for the check
    // site.
    launcherTestApp();
    struct Case
    {
        const char* name;
        HttpReply reply;
        bool expected;
    };
    // Any non-empty body counts as up, whatever the status (404 included), while an empty body, a
    // bare redirect and the case named "no answer" count as down.
    const Case cases[] = {
        {"page", HttpReply{200, "<html>hello</html>", "text/html", false}, true},
        {"error page", HttpReply{404, "<html>gone</html>", "text/html", false}, true},
        {"empty answer", HttpReply{200, "", "text/html", false}, false},
        {"bare redirect", HttpReply{302, "", "", false}, false},
        {"no answer", HttpReply{200, "", "", true}, false},
    };
    // The check site is static state shared by all controllers, so it is saved here and put back
    // at the end.
    const QUrl previous = TcpSocketController::checkSite();
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        // A new server per case, so its request list holds only this check's request.
        FakeHttpServer site(FakeHttpServer::Transport::Plain);
        ASSERT_TRUE(site.start());
        site.setDefaultReply(tc.reply);
        TcpSocketController::setCheckSite(QUrl(site.url("/")));
        EXPECT_EQ(TcpSocketController::checkNetwork(), tc.expected);
        // Exactly one GET per check, so even the 302 reply is not followed to another request.
        EXPECT_EQ(site.requests().size(), 1);
        EXPECT_EQ(site.requests().value(0).method, "GET");
    }
    TcpSocketController::setCheckSite(previous);
}

}  // namespace
