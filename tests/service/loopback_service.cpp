// loopback-service: the service's servers on this machine, for playing the
// whole journey by hand (or by script) with the real Nimbra and playwire.
//
// Serves, on a loopback address: the HTTPS API (port 8051, where Nimbra
// looks for it), the launch channel (wss, port 8071) and a probe server
// (linkprobe -s); on 127.0.0.1 at free ports: the streaming server (a real
// H.264 clip with Opus audio, looped), the update server, a usage-event
// sink and the crash-dump server. The address is 127.0.0.1 when both fixed
// ports are free there, else another address of 127.0.0.0/8 where they are:
// another copy of the service, or any other program on those ports, does
// not stop it. At start it points the Nimbra installation in --nimbra-dir
// (default: this program's folder) at itself: host names, the API
// certificate (made for the address), the update and usage-event addresses
// in "comm.ini", the dump server in "faultsend.cfg", and a streaming client
// configuration in "config/client.config". Those settings files are all it
// writes into the installation: the certificate lies in the account's
// private temporary folder while the service runs (the uninstaller would
// take a file of the service's in the installation for the player's own).
// One service serves one installation at a time.
// The update server offers the installed version with an empty file list;
// --update-version offers another, whose files are those of --update-from
// (a folder laid out like an installation, or a setup package "tavi.7z").
// It must run as the account that owns the Nimbra installation, and refuses
// to start otherwise. Runs until SIGINT or SIGTERM.
//
// Usage: loopback-service [--nimbra-dir DIR] [--probe-port N] [--queue N]
//                         [--update-version X.Y.Z] [--update-from DIR|PACKAGE]
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "component/payloadcipher.h"
#include "fakes/FakeDumpServer.h"
#include "fakes/FakeHttpsApi.h"
#include "fakes/FakeLaunchChannel.h"
#include "fakes/FakeStreamingServer.h"
#include "fakes/FakeUpdateServer.h"
#include "fakes/TestMedia.h"
#include "fakes/TestTlsIdentity.h"
#include "support/loopback_media.h"
#include "support/qt_files.h"
#include "utility.h"

#include "linux/appfolders.h"
#include "linux/childprocess.h"
#include "linux/programstart.h"

namespace {

const quint16 kApiPort = 8051;
const quint16 kLaunchPort = 8071;
const char kAccount[] = "player";
const char kPassword[] = "secret";
const char kVersion[] = "0.0.986";
const char kSessionToken[] = "loopback-session";

int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
	const char c = 1;
	ssize_t n = write(g_signalPipe[1], &c, 1);
	(void)n;
}

// One game: the streaming server for the signed-in name and a thread that
// plays the clip round and round once playwire is there.
class Game {
public:
	Game(const std::vector<fakes::AccessUnit> &clip, const std::vector<std::vector<uint8_t>> &tone)
		: _server(fakes::FakeStreamingServer::Transport::Tcp, 11)
	{
		_server.SetClip(clip);
		_server.SetAudio(tone);
	}
	~Game()
	{
		_stop = true;
		if (_player.joinable()) _player.join();
		_server.Stop();
	}
	bool Start(const std::string &user)
	{
		if (!_server.Start(joinedStringsMd5Hex(kSessionToken, user))) return false;
		_player = std::thread([this] {
			while (!_stop) {
				// Played in small pieces so that stopping is quick; about 30
				// frames a second with three 10 ms audio packets each.
				if (!_server.Media().HasClient() || _server.PlayClip(10, 20, 33, 3) == 0)
					std::this_thread::sleep_for(std::chrono::milliseconds(50));
			}
		});
		return true;
	}
	int MediaPort() const { return _server.MediaPort(); }
	int ControlPort() const { return _server.ControlPort(); }

private:
	fakes::FakeStreamingServer _server;
	std::atomic<bool> _stop{false};
	std::thread _player;
};

struct Options {
	QString nimbraDir;
	int probePort = 47123;
	int queue = 2;
	QString updateVersion = kVersion;
	QString updateFrom;
};

const char kUsage[] =
	"usage: loopback-service [--nimbra-dir DIR] [--probe-port N] [--queue N]\n"
	"                        [--update-version X.Y.Z] [--update-from DIR|PACKAGE]\n";

int usage()
{
	fputs(kUsage, stderr);
	return 2;
}

void help()
{
	printf("%s"
		   "The service's servers on this machine, for playing with the real Nimbra and playwire.\n"
		   "\n"
		   "  --nimbra-dir DIR        the Nimbra installation to point at the service (default: this\n"
		   "                          program's folder); one service serves it at a time\n"
		   "  --probe-port N          UDP port of the probe server (default 47123)\n"
		   "  --queue N               queue positions before each game starts (default 2)\n"
		   "  --update-version X.Y.Z  the version the update server offers (default: the installed one)\n"
		   "  --update-from DIR|PACKAGE\n"
		   "                          the files of that version: a folder laid out like an\n"
		   "                          installation, or a setup package (tavi.7z)\n"
		   "\n"
		   "Nimbra reaches the HTTPS API on port %d and the launch channel on port %d at the host\n"
		   "that comm.ini names. The service listens on 127.0.0.1 when both ports are free there,\n"
		   "else on another loopback address (127.x.y.z, chosen at random) where they are, with the\n"
		   "probe server on the same address; it writes that address into DIR/comm.ini and makes\n"
		   "the API's certificate for it, named in DIR/comm.ini and kept, while the service runs,\n"
		   "in $XDG_RUNTIME_DIR/Nimbra/loopback-service/ ($TMPDIR/Nimbra-<uid>/loopback-service/,\n"
		   "or /tmp/Nimbra-<uid>/loopback-service/, without it). The streaming, update,\n"
		   "usage-event and dump servers listen on 127.0.0.1 at free ports. Runs until Ctrl-C\n"
		   "(SIGINT) or SIGTERM.\n",
		kUsage, kApiPort, kLaunchPort);
}

// Holds the installation folder (made when missing) for this process: the
// lock goes when the process ends, however it ends. False when another
// service holds it.
bool holdInstallation(const QString &dir)
{
	QDir().mkpath(dir);
	const int fd = open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	return fd < 0 || flock(fd, LOCK_EX | LOCK_NB) == 0;
}

// Whether the UDP port is free on address.
bool udpPortFree(const QHostAddress &address, int port)
{
	QUdpSocket probe;
	return probe.bind(address, quint16(port));
}

// Starts the API and the launch channel on their fixed ports on the first
// loopback address where both, and the probe server's port, are free:
// 127.0.0.1, then addresses of 127.0.0.0/8 at random. The address, or
// null and why in error.
QHostAddress listenOnFreeAddress(fakes::FakeHttpsApi &api, fakes::FakeLaunchChannel &channel, int probePort,
	QString &error)
{
	// Without the openssl tool there is no certificate for any address.
	if (fakes::testTlsIdentity().certificate.isNull()) {
		error = "cannot make a TLS certificate (is the openssl tool installed?)";
		return QHostAddress();
	}
	const int kTries = 40;
	std::mt19937 pick{std::random_device{}()};
	std::uniform_int_distribution<quint32> below(1, 0x00fffffe);
	for (int i = 0; i < kTries; i++) {
		const QHostAddress address(i == 0 ? quint32(0x7f000001) : 0x7f000000 | below(pick));
		if (!api.start(kApiPort, address)) {
			if (api.serverError() == QAbstractSocket::AddressInUseError) continue;
			error = "the HTTPS API cannot listen on " + address.toString() + ":" + QString::number(kApiPort) +
				" (" + api.errorString() + ")";
			return QHostAddress();
		}
		if (channel.start(kLaunchPort, address) && udpPortFree(address, probePort)) return address;
		api.close();
		channel.close();
	}
	error = QString("no loopback address has the ports %1 and %2 free (tried 127.0.0.1 and %3 others: "
					"something listens on them on every address)")
				.arg(kApiPort)
				.arg(kLaunchPort)
				.arg(kTries - 1);
	return QHostAddress();
}

// The offered version's files: a folder as it is, a package unpacked into
// scratch. "" (and why in error) when they cannot be had.
QString updateFilesFolder(const QString &from, QTemporaryDir &scratch, QString &error)
{
	if (QFileInfo(from).isDir()) return from;
	if (!QFileInfo(from).isFile()) {
		error = from + " does not exist";
		return QString();
	}
	ChildProcess unpack;
	unpack.setParentDeathSignal(SIGKILL);
	unpack.setProcessChannelMode(QProcess::MergedChannels);
	unpack.start("7za", {"x", "-y", "-o" + scratch.path(), from});
	if (!unpack.waitForFinished(300000) || unpack.exitStatus() != QProcess::NormalExit || unpack.exitCode() != 0) {
		error = "7za cannot unpack " + from + ": " + unpack.errorString() + "\n" +
			QString::fromLocal8Bit(unpack.readAll());
		return QString();
	}
	return scratch.path();
}

// Where the API's certificate lies while the service runs: in a folder of
// its own in the account's private temporary folder, which the launcher
// (this account) reads; a file for each installation, as services for
// other installations may run beside this one. "" without such a folder.
QString certificatePathFor(const QString &nimbraDir)
{
	bool ok = false;
	const QString folder = QFile::decodeName(platform::privateTempFolder(&ok).c_str()) + "/loopback-service";
	if (!ok || (mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)) return QString();
	const QByteArray tag = QCryptographicHash::hash(nimbraDir.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
	return folder + "/api-certificate-" + QString::fromLatin1(tag) + ".pem";
}

// The certificate goes with the service, however main returns; its folder
// too once no other service's certificate is in it.
struct CertificateFile {
	QString path;
	~CertificateFile()
	{
		if (path.isEmpty()) return;
		QFile::remove(path);
		QDir().rmdir(QFileInfo(path).absolutePath());
	}
};

using support::writeFile;

}  // namespace

int main(int argc, char **argv)
{
	if (platform::askedForHelp(argc, argv)) {
		help();
		return 0;
	}
	QCoreApplication app(argc, argv);
	Options options;
	options.nimbraDir = QCoreApplication::applicationDirPath();
	const QStringList args = app.arguments();
	for (int i = 1; i < args.size(); i++) {
		if (i + 1 >= args.size()) return usage();
		const QString value = args[++i];
		if (args[i - 1] == "--nimbra-dir") options.nimbraDir = value;
		else if (args[i - 1] == "--probe-port") options.probePort = value.toInt();
		else if (args[i - 1] == "--queue") options.queue = value.toInt();
		else if (args[i - 1] == "--update-version") options.updateVersion = value;
		else if (args[i - 1] == "--update-from") options.updateFrom = value;
		else return usage();
	}
	if (options.probePort <= 0 || options.probePort > 65535 || options.queue < 0) return usage();
	const QString nimbraDir = QDir(options.nimbraDir).absolutePath() + "/";
	// The service rewrites the install's settings: as another account (root)
	// it would leave files behind that the launcher cannot rewrite.
	struct stat owner;
	if (stat(QFile::encodeName(nimbraDir).constData(), &owner) == 0 && owner.st_uid != geteuid()) {
		fprintf(stderr,
			"loopback-service: --nimbra-dir must run as the account that owns the install "
			"(%s belongs to uid %u, this is uid %u)\n",
			qPrintable(nimbraDir), unsigned(owner.st_uid), unsigned(geteuid()));
		return 1;
	}
	// Two services would rewrite each other's addresses in its settings.
	if (!holdInstallation(nimbraDir)) {
		fprintf(stderr, "loopback-service: another loopback-service serves %s; end it first\n", qPrintable(nimbraDir));
		return 1;
	}

	// The clip with an IDR frame every second.
	support::LoopbackMedia media;
	std::string mediaError;
	if (!support::MakeLoopbackMedia(30, 400, media, mediaError)) {
		fprintf(stderr, "loopback-service: cannot make the media: %s\n", mediaError.c_str());
		return 1;
	}

	fakes::FakeHttpsApi api(&encryptString);
	fakes::FakeLaunchChannel channel(fakes::FakeLaunchChannel::Transport::Tls, &encryptString, &decryptString);
	QString listenError;
	const QHostAddress address = listenOnFreeAddress(api, channel, options.probePort, listenError);
	if (address.isNull()) {
		fprintf(stderr, "loopback-service: %s\n", qPrintable(listenError));
		return 1;
	}
	const QString host = address.toString();
	fakes::FakeUpdateServer updates;
	fakes::FakeDumpServer dumps;
	if (!updates.start() || !dumps.Start()) {
		fprintf(stderr, "loopback-service: the update or dump server cannot start\n");
		return 1;
	}
	// Update mode fetches a file list below the offered repository: without
	// one it fails ("__updatefileslist"). The installed version's list is
	// empty, as nothing needs replacing.
	QTemporaryDir updateScratch;
	updates.setFiles({});
	if (!options.updateFrom.isEmpty()) {
		QString error;
		const QString folder = updateFilesFolder(options.updateFrom, updateScratch, error);
		if (folder.isEmpty() || !updates.setFilesFromFolder(folder)) {
			fprintf(stderr, "loopback-service: cannot offer the files of %s: %s\n", qPrintable(options.updateFrom),
				qPrintable(error.isEmpty() ? "unreadable file" : error));
			return 1;
		}
	}
	updates.setVersion(options.updateVersion);
	// Nimbra's version is built in, so the one started after the update
	// still has the old number: it is offered the installed version from
	// then on, or it would update again on every start.
	if (options.updateVersion != kVersion) updates.setVersionAfterUpdate(kVersion);
	// Usage events: taken and forgotten.
	fakes::FakeHttpServer analytics(fakes::FakeHttpServer::Transport::Plain);
	if (!analytics.start()) {
		fprintf(stderr, "loopback-service: the usage-event server cannot start\n");
		return 1;
	}
	fakes::HttpReply taken;
	taken.contentType = "text/plain";
	analytics.setDefaultReply(taken);
	QObject::connect(&analytics, &fakes::FakeHttpServer::requestReceived, [&analytics] { analytics.clearRequests(); });

	// It ends with the service, a killed one too: a probe server left behind
	// would hold the port from the next service.
	ChildProcess probe;
	probe.setParentDeathSignal(SIGKILL);
	probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
	probe.start(QCoreApplication::applicationDirPath() + "/linkprobe",
		{"-s", QString::number(options.probePort), host});
	// It says "running" once it listens.
	QByteArray probeSaid;
	while (!probeSaid.contains('\n') && probe.waitForReadyRead(30000)) probeSaid += probe.readAllStandardOutput();
	if (!probeSaid.startsWith("running")) {
		fprintf(stderr, "loopback-service: the probe server (linkprobe -s %d %s) does not run: %s\n",
			options.probePort, qPrintable(host),
			qPrintable(probe.error() == QProcess::FailedToStart ? probe.errorString() : QString(probeSaid.trimmed())));
		return 1;
	}
	QObject::connect(&probe, &QProcess::readyReadStandardOutput, [&probe] { probe.readAllStandardOutput(); });

	// Point the Nimbra installation at these servers.
	CertificateFile certificate;
	const QString certificatePath = certificatePathFor(nimbraDir);
	if (certificatePath.isEmpty()) {
		fprintf(stderr, "loopback-service: no private temporary folder for the API's certificate\n");
		return 1;
	}
	certificate.path = certificatePath;
	if (!writeFile(certificatePath, fakes::testTlsIdentity(host).certificate.toPem())) {
		fprintf(stderr, "loopback-service: cannot write %s\n", qPrintable(certificatePath));
		return 1;
	}
	{
		QSettings comm(nimbraDir + "comm.ini", QSettings::IniFormat);
		comm.setValue("sys/serverip", host);
		comm.setValue("sys/serverip_ws", host);
		comm.setValue("sys/api_certificate", certificatePath);
		comm.setValue("sys/update_url", updates.versionUrl());
		comm.setValue("sys/analytics_url", analytics.url(""));
		comm.setValue("debug/ctrl_proto", 1);  // the streaming server's control runs over TCP
		comm.sync();
		if (comm.status() != QSettings::NoError) {
			fprintf(stderr, "loopback-service: cannot write %scomm.ini\n", qPrintable(nimbraDir));
			return 1;
		}
	}
	// faultsend, started by the crash dumper beside the programs, reads its
	// dump server from its own settings file.
	{
		QSettings faultsend(nimbraDir + "faultsend.cfg", QSettings::IniFormat);
		faultsend.setValue("faultsend/DumpServer", QString("127.0.0.1:%1").arg(dumps.Port()));
		faultsend.sync();
		if (faultsend.status() != QSettings::NoError) {
			fprintf(stderr, "loopback-service: cannot write %sfaultsend.cfg\n", qPrintable(nimbraDir));
			return 1;
		}
	}
	// Software decoding and rendering work on any display, Xvfb included.
	// The game window carries the product's name, as the service sets it,
	// in place of the client's technical default.
	if (!writeFile(nimbraDir + "config/client.config",
			"window-title = Nimbra\n"
			"control-enabled = true\n"
			"control-proto = tcp\n"
			"enable-watchdog = false\n"
			"video-renderer = software\n")) {
		fprintf(stderr, "loopback-service: cannot write %sconfig/client.config\n", qPrintable(nimbraDir));
		return 1;
	}

	api.setEncryptedReply("/login", 0, QJsonObject{{"token", "loopback-token"}, {"uid", "1001"}});
	api.setEncryptedReply("/user/queryCoin", 0, QJsonObject{{"coin", 5000}});
	api.setApiReply("/data/serverNotice", 0, QJsonObject{{"content", ""}});
	api.setApiReply("/user/testSpeed", 0,
		QJsonObject{{"ip", host}, {"port", options.probePort}, {"testId", "loopback"},
			{"maxNetSpeed", "1"}, {"maxDelay", "1000"}, {"enableStartRate", "1"},
			{"bitrate", "8000"}, {"bitrateConfig", ""}, {"enableHardwareSpeedup", "0"}});
	fakes::HttpReply ok;
	ok.body = "{\"code\":0}";
	api.setDefaultReply(ok);
	// Only the last requests matter to anyone reading the log.
	QObject::connect(&api, &fakes::FakeHttpServer::requestReceived, [&api] {
		if (api.requests().isEmpty()) return;
		const fakes::HttpRequest r = api.requests().last();
		printf("api: %s %s\n", r.method.constData(), qPrintable(r.path));
		fflush(stdout);
		api.clearRequests();
	});

	std::unique_ptr<Game> game;
	QString user;
	int queued = 0;
	QTimer queueTimer;
	queueTimer.setInterval(1500);
	auto startGame = [&] {
		game.reset();
		game.reset(new Game(media.clip, media.tone));
		if (!game->Start(user.toStdString())) {
			fprintf(stderr, "loopback-service: the streaming server cannot start\n");
			channel.sendCommand(202, 0, QJsonObject{{"status", 0}});
			return;
		}
		// A ports argument below 100000 makes playwire's control port that
		// value plus 10000; the stream itself comes from the URL's port.
		const int ports = game->ControlPort() - 10000;
		printf("launch: streaming to %s on media port %d, control (tcp) port %d\n", qPrintable(user),
			game->MediaPort(), game->ControlPort());
		fflush(stdout);
		channel.sendCommand(203, 0,
			QJsonObject{{"ip", "127.0.0.1"}, {"rtspPort", QString::number(game->MediaPort())},
				{"ctrlPort", QString::number(ports)}, {"token", kSessionToken},
				{"testPort", QString::number(options.probePort)}});
	};
	QObject::connect(&queueTimer, &QTimer::timeout, [&] {
		if (!channel.clientConnected()) {
			queueTimer.stop();
			return;
		}
		if (queued > 0) {
			channel.sendCommand(96, 0, QJsonObject{{"number", queued}});
			printf("queue: %s is number %d\n", qPrintable(user), queued);
			fflush(stdout);
			queued--;
			return;
		}
		queueTimer.stop();
		startGame();
	});
	QObject::connect(&channel, &fakes::FakeLaunchChannel::frameReceived, [&] {
		if (channel.frames().isEmpty()) return;
		const fakes::LaunchFrame f = channel.frames().last();
		channel.clearFrames();
		if (f.cmdType.isEmpty()) return;  // heartbeat
		printf("launch channel: command %s\n", qPrintable(f.cmdType));
		fflush(stdout);
		if (f.cmdType == "101") {
			user = f.innerDoc.value("phone").toString();
			channel.sendCommand(101);
		} else if (f.cmdType == "203") {
			queued = options.queue;
			queueTimer.start();
		} else if (f.cmdType == "105") {
			queueTimer.stop();
			channel.sendCommand(105);
		} else if (f.cmdType == "102") {
			printf("game ended by %s\n", qPrintable(user));
			fflush(stdout);
			game.reset();
		}
	});

	if (pipe(g_signalPipe) != 0) return 1;
	struct sigaction sa = {};
	sa.sa_handler = onSignal;
	sigaction(SIGINT, &sa, nullptr);
	sigaction(SIGTERM, &sa, nullptr);
	QSocketNotifier stopper(g_signalPipe[0], QSocketNotifier::Read);
	QObject::connect(&stopper, &QSocketNotifier::activated, &app, &QCoreApplication::quit);

	printf("loopback-service: the service's servers (the API, launch channel and probe on %s)\n"
		   "  HTTPS API        %s\n"
		   "  launch channel   wss://%s:%d/websocket\n"
		   "  probe server     linkprobe -s %d %s\n"
		   "  streaming        H.264 640x360 with Opus audio, started per launch (control over TCP)\n"
		   "  update server    %s (offers %s)\n"
		   "  usage events     %s\n"
		   "  dump server      %s\n"
		   "Nimbra in %s now uses them (comm.ini, config/client.config, faultsend.cfg).\n"
		   "Sign in as \"%s\" with password \"%s\" (names of 4+ characters and passwords\n"
		   "of 6-32 characters are accepted). Ctrl-C ends the service.\n",
		qPrintable(host), qPrintable(api.url("")), qPrintable(host), kLaunchPort, options.probePort, qPrintable(host),
		qPrintable(updates.versionUrl()), qPrintable(options.updateVersion), qPrintable(analytics.url("/")),
		dumps.Url("/").c_str(), qPrintable(nimbraDir), kAccount, kPassword);
	printf("ready\n");
	fflush(stdout);

	const int rc = app.exec();
	queueTimer.stop();
	game.reset();
	probe.terminate();
	if (!probe.waitForFinished(5000)) probe.kill();
	printf("loopback-service: stopped\n");
	return rc;
}
