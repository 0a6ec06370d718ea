// A launcher test program in little: one request over TLS through the
// launcher's shared network manager to a loopback fake, and the program ends
// at once, its manager let go at the end as the launcher tests let it go.
// It says on stderr when OpenSSL frees its state from its own exit handler,
// which the manager's thread, still ending, may do at the same time.
#include "fakes/FakeHttpsApi.h"
#include "component/payloadcipher.h"
#include "network/apiendpoint.h"
#include "network/apitls.h"
#include "support/launcher_app.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <openssl/crypto.h>

#include <stdio.h>

#include <gtest/gtest.h>

namespace {

void sayCleanedUp()
{
    fputs("request_at_exit: OpenSSL cleaned up at exit\n", stderr);
}

TEST(RequestAtExit, SendsOneOverTls)
{
    launcherTestApp();
    fakes::FakeHttpsApi api(&encryptString);
    ASSERT_TRUE(api.start());
    api.setApiReply("/data/feedback", 0);
    ApiTls::setTrustedCertificates({api.tlsCertificate()});
    QNetworkRequest request(QUrl(api.url("/data/feedback")));
    request.setSslConfiguration(ApiTls::configuration());
    QNetworkReply* reply = ApiEndpoint::instance().network()->post(request, QByteArray());
    ASSERT_TRUE(spinUntil([reply] { return reply->isFinished(); }));
    EXPECT_EQ(reply->error(), QNetworkReply::NoError) << qPrintable(reply->errorString());
    EXPECT_EQ(api.requests().size(), 1);
    // OpenSSL is open by now; it runs this first when it cleans up.
    ASSERT_EQ(OPENSSL_atexit(&sayCleanedUp), 1);
}

}  // namespace
