// inetcode: the proxy connector, a step machine that takes a non-blocking
// TCP socket to an IPv4 destination directly or through an HTTP, SOCKS4 or
// SOCKS5 proxy. Every step polls without waiting.
#include "system/inetcode.h"

#include <stdio.h>
#include <string.h>

// Where the SOCKS5 requests sent after the greeting wait in `data`: past
// the replies received at its front (at most 10 bytes and a NUL).
#define IPROXY_AUTH_AT    16   // 1 + 1 + 255 + 1 + 255 bytes at most
#define IPROXY_CONNECT_AT 544  // 4 + 1 + 15 + 2 bytes at most

// Returns the encoded length from ibase64_encode; for a zero or negative size it only writes an
// empty string when out is given, and returns 0.
int iproxy_base64(const unsigned char *in, unsigned char *out, int size)
{
	if (size <= 0) {
		if (out) out[0] = 0;
		return 0;
	}
	return (int)ibase64_encode(in, size, (char *)out);
}

// A zero timeout makes this a pure check, and a poll error is reported as no events, so callers
// simply try again on the next step.
int iproxy_poll(int sock, int event)
{
	int r = ipollfd(sock, event, 0);
	return r < 0 ? 0 : r;
}

// Sends what remains of data between offset and totald once the socket is writable, and advances
// offset by what went out. Returns the bytes sent; 0 when nothing is left, the socket is not
// writable or the call would block; -1 when isend returns 0; and -2 on any other error.
int iproxy_send(ISOCKPROXY *proxy)
{
	if (proxy->offset >= proxy->totald) return 0;
	if ((iproxy_poll(proxy->socket, IPOLL_OUT) & IPOLL_OUT) == 0) return 0;
	int n = isend(proxy->socket, proxy->data + proxy->offset, proxy->totald - proxy->offset, 0);
	if (n == 0) return -1;
	if (n < 0) {
		int e = ierrno();
		if (e == IEAGAIN || e == IEWOULDBLOCK || e == IEINTR) return 0;
		return -2;
	}
	proxy->offset += n;
	return n;
}

int iproxy_recv(ISOCKPROXY *proxy, int max)
{
	// one byte always stays for the terminating NUL
	int limit = (int)sizeof(proxy->data) - 1;
	// max is an end offset in data, not a count: with max 8 and offset 3, at most 5 bytes are
	// read. Zero or an oversize value means the whole buffer.
	if (max <= 0 || max > limit) max = limit;
	if (proxy->offset >= max) return 0;
	if ((iproxy_poll(proxy->socket, IPOLL_IN) & IPOLL_IN) == 0) return 0;
	int n = irecv(proxy->socket, proxy->data + proxy->offset, max - proxy->offset, 0);
	// Same result codes as iproxy_send: -1 when the peer closed, -2 on an error, 0 when nothing is
	// available yet.
	if (n == 0) return -1;
	if (n < 0) {
		int e = ierrno();
		if (e == IEAGAIN || e == IEWOULDBLOCK || e == IEINTR) return 0;
		return -2;
	}
	proxy->offset += n;
	// Keeps data a NUL-terminated string after every read.
	proxy->data[proxy->offset] = 0;
	return n;
}

//---------------------------------------------------------------------
// Requests
//---------------------------------------------------------------------
static void iproxy_dest_text(const struct sockaddr_in *a, char *text, bool port)
{
	// sin_addr is in network order, so ip[0] is the first dotted octet.
	const unsigned char *ip = (const unsigned char *)&a->sin_addr;
	if (port) {
		sprintf(text, "%d.%d.%d.%d:%d", ip[0], ip[1], ip[2], ip[3], (int)ntohs(a->sin_port));
	} else {
		sprintf(text, "%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
	}
}

static int iproxy_build_http(ISOCKPROXY *proxy, const char *user, const char *pass)
{
	char dest[32];
	iproxy_dest_text(&proxy->remote, dest, true);
	int n;
	if (user == NULL) {
		// Without credentials the request carries no header besides the request line.
		n = snprintf(proxy->data, sizeof(proxy->data), "CONNECT %s HTTP/1.0\r\n\r\n", dest);
	} else {
		if (pass == NULL) pass = "";
		size_t ulen = strlen(user), plen = strlen(pass);
		// the Base64 form must fit beside the request text
		if (ulen + plen + 1 > 600) return -1;
		char cred[640];
		unsigned char code[900];
		snprintf(cred, sizeof(cred), "%s:%s", user, pass);
		// The length includes the colon: user "bob" and pass "pw" give 6 bytes, "bob:pw".
		iproxy_base64((const unsigned char *)cred, code, (int)(ulen + plen + 1));
		n = snprintf(proxy->data, sizeof(proxy->data),
			"CONNECT %s HTTP/1.0\r\nProxy-Authorization: Basic %s\r\n\r\n", dest, (char *)code);
		// Both buffers held the credentials, in clear or encoded form, and are wiped before
		// returning.
		memset(cred, 0, sizeof(cred));
		memset(code, 0, sizeof(code));
	}
	// snprintf returns the untruncated length, so a request that does not fit in data fails here
	// instead of being sent cut short.
	if (n < 0 || n >= (int)sizeof(proxy->data)) return -1;
	proxy->totald = n;
	return 0;
}

static void iproxy_build_socks4(ISOCKPROXY *proxy)
{
	unsigned char *p = (unsigned char *)proxy->data;
	// SOCKS4 CONNECT: version 4, command 1, then the port and address copied in network order,
	// then an empty user id ended by the NUL at byte 8, nine bytes in all.
	p[0] = 4;
	p[1] = 1;
	memcpy(p + 2, &proxy->remote.sin_port, 2);
	memcpy(p + 4, &proxy->remote.sin_addr, 4);
	p[8] = 0;
	proxy->totald = 9;
}

static int iproxy_build_socks5(ISOCKPROXY *proxy, const char *user, const char *pass)
{
	unsigned char *p = (unsigned char *)proxy->data;
	if (user == NULL) {
		// Greeting that offers only method 0, no authentication.
		p[0] = 5;
		p[1] = 1;
		p[2] = 0;
		proxy->totald = 3;
	} else {
		if (pass == NULL) pass = "";
		size_t ulen = strlen(user), plen = strlen(pass);
		// each travels behind a one-byte length
		if (ulen > 255 || plen > 255) return -1;
		// Greeting that offers methods 0 and 2; the server picks one in its reply, which step 3
		// reads.
		p[0] = 5;
		p[1] = 2;
		p[2] = 0;
		p[3] = 2;
		proxy->totald = 4;
		// Username/password sub-negotiation, version 1, with each field behind its length. It
		// stays at IPROXY_AUTH_AT until the server asks for method 2, and iproxy_auth_size later
		// rebuilds its size from these length bytes.
		unsigned char *a = p + IPROXY_AUTH_AT;
		a[0] = 1;
		a[1] = (unsigned char)ulen;
		memcpy(a + 2, user, ulen);
		a[2 + ulen] = (unsigned char)plen;
		memcpy(a + 3 + ulen, pass, plen);
	}
	char dotted[20];
	iproxy_dest_text(&proxy->remote, dotted, false);
	size_t dlen = strlen(dotted);
	unsigned char *c = p + IPROXY_CONNECT_AT;
	// CONNECT request with address type 3: the destination as dotted text behind its length, then
	// the port in network order. totald is set only when the request is staged.
	c[0] = 5;
	c[1] = 1;
	c[2] = 0;
	c[3] = 3;
	c[4] = (unsigned char)dlen;
	memcpy(c + 5, dotted, dlen);
	memcpy(c + 5 + dlen, &proxy->remote.sin_port, 2);
	return 0;
}

// Builds the first request into data once, so the steps only have to send it; type NONE builds
// nothing. proxyd may be NULL for a direct connection, and it then stays zeroed.
int iproxy_init(ISOCKPROXY *proxy, int sock, int type,
	const struct sockaddr *remote, const struct sockaddr *proxyd,
	const char *user, const char *pass)
{
	IASSERT(proxy && remote);
	memset(proxy, 0, sizeof(*proxy));
	proxy->socket = sock;
	proxy->type = type;
	memcpy(&proxy->remote, remote, sizeof(proxy->remote));
	if (proxyd) memcpy(&proxy->proxyd, proxyd, sizeof(proxy->proxyd));
	proxy->next = 0;
	proxy->offset = 0;
	proxy->totald = 0;
	proxy->errorc = 0;
	// authen decides which method replies SOCKS5 step 3 accepts.
	proxy->authen = user ? 1 : 0;
	int hr = 0;
	if (type == ISOCKPROXY_TYPE_HTTP) hr = iproxy_build_http(proxy, user, pass);
	else if (type == ISOCKPROXY_TYPE_SOCKS4) iproxy_build_socks4(proxy);
	else if (type == ISOCKPROXY_TYPE_SOCKS5) hr = iproxy_build_socks5(proxy, user, pass);
	// A failed build leaves the connector failed with code 3, so iproxy_process returns -1 at
	// once. data is wiped because it may hold part of the credentials.
	if (hr != 0) {
		memset(proxy->data, 0, sizeof(proxy->data));
		proxy->next = -1;
		proxy->errorc = 3;
		return -1;
	}
	return 0;
}

//---------------------------------------------------------------------
// Steps
//---------------------------------------------------------------------
static int iproxy_fail(ISOCKPROXY *proxy, int code)
{
	// next -1 makes every later iproxy_process call return -1; errorc tells which step failed.
	proxy->errorc = code;
	proxy->next = -1;
	return -1;
}

static int iproxy_established(ISOCKPROXY *proxy)
{
	// next 10 is the established state, on which iproxy_process returns 1 at once.
	proxy->next = 10;
	proxy->offset = 0;
	return 1;
}

// Puts a prepared SOCKS5 request at the front of `data` for sending.
static void iproxy_stage(ISOCKPROXY *proxy, int at, int size)
{
	// memmove, because the source and the front region can overlap. The auth request is at most
	// 513 bytes, so its copy ends before IPROXY_CONNECT_AT and the connect request survives for
	// step 6.
	memmove(proxy->data, proxy->data + at, (size_t)size);
	proxy->offset = 0;
	proxy->totald = size;
}

static int iproxy_auth_size(const ISOCKPROXY *proxy)
{
	const unsigned char *a = (const unsigned char *)proxy->data + IPROXY_AUTH_AT;
	// Three bytes for the version and the two lengths, plus both fields: user "bob" and pass "pw"
	// give 3 + 3 + 2 = 8.
	return 3 + a[1] + a[2 + a[1]];
}

static int iproxy_connect_size(const ISOCKPROXY *proxy)
{
	const unsigned char *c = (const unsigned char *)proxy->data + IPROXY_CONNECT_AT;
	return 7 + c[4];
}

static int iproxy_step_connect(ISOCKPROXY *proxy)
{
	// A direct connection goes to remote itself; through a proxy the socket connects to proxyd,
	// and remote travels inside the request.
	const struct sockaddr_in *target = proxy->type == ISOCKPROXY_TYPE_NONE ?
		&proxy->remote :
		&proxy->proxyd;
	if (iconnect(proxy->socket, (const struct sockaddr *)target, sizeof(*target)) != 0) {
		int e = ierrno();
		// On a non-blocking socket connect usually reports in-progress, which is not a failure;
		// step 1 checks the outcome.
		if (e != IEAGAIN && e != IEWOULDBLOCK && e != IEINPROGRESS) return iproxy_fail(proxy, 1);
	}
	proxy->next = 1;
	return 0;
}

static int iproxy_step_connecting(ISOCKPROXY *proxy)
{
	int event = iproxy_poll(proxy->socket, IPOLL_IN | IPOLL_OUT | IPOLL_ERR);
	// A readable socket or an error before the connect completes counts as failure with code 2.
	if (event & (IPOLL_IN | IPOLL_ERR)) return iproxy_fail(proxy, 2);
	if ((event & IPOLL_OUT) == 0) return 0;
	int err = 0;
	int len = sizeof(err);
	// Being writable alone does not prove success, so SO_ERROR confirms the outcome of the
	// connect.
	if (igetsockopt(proxy->socket, SOL_SOCKET, SO_ERROR, (char *)&err, &len) != 0 || err != 0) {
		return iproxy_fail(proxy, 2);
	}
	if (proxy->type == ISOCKPROXY_TYPE_NONE) return iproxy_established(proxy);
	// offset restarts so that step 2 sends the prebuilt request from its first byte.
	proxy->offset = 0;
	proxy->next = 2;
	return 0;
}

// Sends the staged request; 1 when all of it is out, 0 not yet, -1 failed.
static int iproxy_send_all(ISOCKPROXY *proxy, int code)
{
	if (iproxy_send(proxy) < 0) return iproxy_fail(proxy, code);
	if (proxy->offset < proxy->totald) return 0;
	// Resetting offset makes the following receive fill data from its front, over the request just
	// sent. The SOCKS5 requests staged later lie past that region, at IPROXY_AUTH_AT and
	// IPROXY_CONNECT_AT.
	proxy->offset = 0;
	return 1;
}

static int iproxy_reply_http(ISOCKPROXY *proxy)
{
	for (;;) {
		// The end offset offset + 1 reads one byte per call, so reading stops right at the blank
		// line and no byte after the header is taken from the socket.
		int n = iproxy_recv(proxy, proxy->offset + 1);
		if (n < 0) return iproxy_fail(proxy, 10);
		if (n == 0) {
			// a header block that fills the buffer never ends: refuse it
			if (proxy->offset >= (int)sizeof(proxy->data) - 1) return iproxy_fail(proxy, 11);
			return 0;
		}
		// The header block is complete once its last four bytes are CRLF CRLF.
		if (proxy->offset > 4 && memcmp(proxy->data + proxy->offset - 4, "\r\n\r\n", 4) == 0) {
			// Any status other than 200 on HTTP/1.0 or HTTP/1.1 fails with code 11.
			if (proxy->offset >= 12 && (memcmp(proxy->data, "HTTP/1.0 200", 12) == 0 || memcmp(proxy->data, "HTTP/1.1 200", 12) == 0)) {
				return iproxy_established(proxy);
			}
			return iproxy_fail(proxy, 11);
		}
	}
}

static int iproxy_reply_socks4(ISOCKPROXY *proxy)
{
	// The SOCKS4 reply is 8 bytes; only the first two are checked: version 0 and status 0x5a,
	// request granted.
	if (iproxy_recv(proxy, 8) < 0) return iproxy_fail(proxy, 20);
	if (proxy->offset < 8) return 0;
	const unsigned char *p = (const unsigned char *)proxy->data;
	if (p[0] != 0 || p[1] != 0x5a) return iproxy_fail(proxy, 21);
	return iproxy_established(proxy);
}

static int iproxy_step_socks5(ISOCKPROXY *proxy)
{
	const unsigned char *p = (const unsigned char *)proxy->data;
	// Each completed step breaks out of the switch, and the loop runs the next one in the same
	// call; the first step that must wait returns 0.
	for (;;) {
		int hr;
		switch (proxy->next) {
		case 3:
			// Method reply: version 5, then the method the server chose.
			if (iproxy_recv(proxy, 2) < 0) return iproxy_fail(proxy, 31);
			if (proxy->offset < 2) return 0;
			if (!proxy->authen) {
				// Without credentials, only method 0 is acceptable.
				if (p[0] != 5 || p[1] != 0) return iproxy_fail(proxy, 32);
				iproxy_stage(proxy, IPROXY_CONNECT_AT, iproxy_connect_size(proxy));
				proxy->next = 6;
			} else if (p[0] == 5 && p[1] == 0) {
				iproxy_stage(proxy, IPROXY_CONNECT_AT, iproxy_connect_size(proxy));
				proxy->next = 6;
			} else if (p[0] == 5 && p[1] == 2) {
				iproxy_stage(proxy, IPROXY_AUTH_AT, iproxy_auth_size(proxy));
				proxy->next = 4;
			} else {
				return iproxy_fail(proxy, 33);
			}
			break;
		case 4:
			hr = iproxy_send_all(proxy, 40);
			if (hr <= 0) return hr;
			// the credentials are not needed any more
			memset(proxy->data, 0, (size_t)proxy->totald);
			proxy->next = 5;
			break;
		case 5:
			// Sub-negotiation reply: a version and a status, where only status 0 means the
			// credentials were accepted.
			if (iproxy_recv(proxy, 2) < 0) return iproxy_fail(proxy, 41);
			if (proxy->offset < 2) return 0;
			if (p[1] != 0) return iproxy_fail(proxy, 42);
			iproxy_stage(proxy, IPROXY_CONNECT_AT, iproxy_connect_size(proxy));
			proxy->next = 6;
			break;
		case 6:
			hr = iproxy_send_all(proxy, 50);
			if (hr <= 0) return hr;
			proxy->next = 7;
			break;
		case 7:
			// Waits for 10 bytes, the size of a reply carrying an IPv4 bound address; only the
			// version and reply code 0 are checked.
			if (iproxy_recv(proxy, 10) < 0) return iproxy_fail(proxy, 51);
			if (proxy->offset < 10) return 0;
			if (p[0] != 5 || p[1] != 0) return iproxy_fail(proxy, 52);
			return iproxy_established(proxy);
		default:
			// next values outside 3 to 7 cannot be handled here.
			return iproxy_fail(proxy, 100);
		}
	}
}

// Drives the connector without blocking: returns 1 once established, -1 after a failure, and 0
// while waiting, so call it until it returns nonzero. States run in order: 0 connect, 1
// connecting, 2 sending, then the type's reply steps. A state that completes falls through to the
// next one within the same call.
int iproxy_process(ISOCKPROXY *proxy)
{
	IASSERT(proxy);
	proxy->block = 0;
	if (proxy->next == 10) return 1;
	if (proxy->next < 0) return -1;
	if (proxy->type < ISOCKPROXY_TYPE_NONE || proxy->type > ISOCKPROXY_TYPE_SOCKS5) {
		return iproxy_fail(proxy, 100);
	}
	if (proxy->next == 0) {
		if (iproxy_step_connect(proxy) < 0) return -1;
	}
	if (proxy->next == 1) {
		int hr = iproxy_step_connecting(proxy);
		// Returns 1 for a direct connection that completed, -1 on failure, and 0 while the connect
		// is still pending.
		if (hr != 0 || proxy->next == 1) return hr;
	}
	if (proxy->next == 2) {
		// Code 3 marks a failure to send the first request.
		int hr = iproxy_send_all(proxy, 3);
		if (hr <= 0) return hr;
		proxy->next = 3;
	}
	// next is 3 or more here. HTTP and SOCKS4 wait for their reply in state 3, while SOCKS5 runs
	// its own states 3 to 7. Direct connections are established in state 1 and never get here.
	switch (proxy->type) {
	case ISOCKPROXY_TYPE_HTTP: return iproxy_reply_http(proxy);
	case ISOCKPROXY_TYPE_SOCKS4: return iproxy_reply_socks4(proxy);
	default: return iproxy_step_socks5(proxy);
	}
}
