// The client end of a Rudp connection: one UDP transport and one session,
// driven by update() from the owner's thread.
#ifndef NETCORE_RUDP_RUDPCLIENT_H
#define NETCORE_RUDP_RUDPCLIENT_H

#include <functional>
#include <memory>
#include <string>

#include "network/TraceLog.h"
#include "rudp/fec.h"
#include "rudp/session.h"
#include "rudp/transport.h"
#include "system/system.h"

namespace Rudp {

class RudpClient {
public:
	typedef std::function<std::unique_ptr<Transmission>()> FecFactory;

	enum {
		RECV_LIMIT = 2048,  // the largest message recv hands out
		SOCKET_BUFFER = 8 * 1024,
		KEEPALIVE_DEFAULT = 50000,
		CONNECT_TIMEOUT_DEFAULT = 700000,
		PING_TIMEOUT_DEFAULT = 70000,
		TRACE_ROUTER = 1,
		TRACE_WARNING = 2,
		TRACE_OUTPUT = 4,
		TRACE_SESSION = 32,
		TRACE_CLIENT = 256,
	};

	explicit RudpClient(NetKit::Trace *trace = &NetKit::Trace::Global);
	virtual ~RudpClient();

	RudpClient(const RudpClient &) = delete;
	RudpClient &operator=(const RudpClient &) = delete;

	// Starts a new session towards host:port; false when no socket can be
	// opened, the host does not resolve or the session cannot start.
	bool connect(const char *host, int port);
	void disconnect();

	// applies the client option string to the session: 0, or -2 when an
	// option was refused
	int set_options();

	// one step of the connection: receive, time-outs, carriers, send
	void update();

	// waits up to ms for a datagram (not at all when a message waits)
	void wait(long ms);
	// cuts a wait short from another thread
	void wake() { _transport.wake(); }

	// The caller holds lock(). False when the session is closing or has
	// not started.
	bool send(const void *data, int size);

	// The oldest received message: its length, with its carrier in
	// *carrier; -1 none; -2 it was longer than RECV_LIMIT and has been
	// dropped. A null buffer only reports the length.
	int recv(int *carrier, void *buffer);

	System::CriticalSection &lock() { return _lock; }

	int state();
	bool connected();
	int keepalive();
	void set_keepalive(int ms);
	int connect_timeout();
	void set_connect_timeout(int ms);
	int ping_timeout();
	void set_ping_timeout(int ms);

	// where a router service moved the server: applied at the next update
	void set_transfer(const std::string &host, int port);

	// conv and hid of the current session, 0 without one
	IUINT32 session_conv();
	IUINT32 session_hid();
	int local_port() { return _transport.local_port(); }
	ProtocolUdp::Rates rates();

private:
	IUINT32 keepalive_period() const;
	void receive_all();
	void trace(int channel, const char *fmt, ...)
#ifdef __GNUC__
		__attribute__((format(printf, 3, 4)))
#endif
		;

	NetKit::Trace *_trace;
	System::CriticalSection _lock;
	bool _connected = false;
	IUINT32 _now = 0;
	ProtocolUdp _transport;
	std::unique_ptr<Session> _session;
	FecFactory _fec_factory;

	GrowingTimer _keepalive;
	int _keepalive_period = KEEPALIVE_DEFAULT;
	int _connect_timeout = CONNECT_TIMEOUT_DEFAULT;
	int _ping_timeout = PING_TIMEOUT_DEFAULT;

	System::PosixAddress _transfer_address;
	GrowingTimer _probe;
	IUINT8 _probe_counter = 1;

	System::ReadWriteLock _transfer_lock;
	std::string _transfer_host;
	int _transfer_port = 0;
};

}

#endif
