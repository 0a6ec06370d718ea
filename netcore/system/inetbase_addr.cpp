// inetbase: family-neutral addresses, name resolution, the stream reader,
// the wakeable select, console control and signed messages.
#include "system/inetbase.h"
#include "system/imemdata.h"
#include "system/isecure.h"
#include "system/byteorder.h"

#include <netdb.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

//=====================================================================
// Family-neutral addresses
//=====================================================================
void iposix_addr_init(iPosixAddress *addr, int family)
{
	// An IPv4 address clears only the sockaddr_in part; any other family clears the whole union,
	// so an IPv6 address starts with zero flow info and scope id.
	if (family == AF_INET) memset(addr, 0, sizeof(struct sockaddr_in));
	else memset(addr, 0, sizeof(iPosixAddress));
	addr->address.sa_family = (sa_family_t)family;
}

void iposix_addr_set_ip(iPosixAddress *addr, const void *ip)
{
	// Copies 4 bytes for IPv4 and 16 for IPv6; any other family leaves the address untouched, so
	// iposix_addr_init must set the family first.
	if (addr->address.sa_family == AF_INET) memcpy(&addr->sin4.sin_addr, ip, 4);
	else if (addr->address.sa_family == AF_INET6) memcpy(&addr->sin6.sin6_addr, ip, 16);
}

int iposix_addr_get_ip(const iPosixAddress *addr, void *ip)
{
	if (addr->address.sa_family == AF_INET) {
		if (ip) memcpy(ip, &addr->sin4.sin_addr, 4);
		return 4;
	}
	if (addr->address.sa_family == AF_INET6) {
		if (ip) memcpy(ip, &addr->sin6.sin6_addr, 16);
		return 16;
	}
	// An unknown family reports -1 and writes nothing.
	return -1;
}

void iposix_addr_set_port(iPosixAddress *addr, int port)
{
	if (addr->address.sa_family == AF_INET) addr->sin4.sin_port = htons((unsigned short)port);
	else if (addr->address.sa_family == AF_INET6) addr->sin6.sin6_port = htons((unsigned short)port);
}

int iposix_addr_get_port(const iPosixAddress *addr)
{
	if (addr->address.sa_family == AF_INET) return ntohs(addr->sin4.sin_port);
	if (addr->address.sa_family == AF_INET6) return ntohs(addr->sin6.sin6_port);
	// A family other than IPv4 or IPv6 has no port and reads as 0.
	return 0;
}

int iposix_addr_get_family(const iPosixAddress *addr) { return addr->address.sa_family; }

int iposix_addr_get_size(const iPosixAddress *addr)
{
	if (addr->address.sa_family == AF_INET6) return (int)sizeof(struct sockaddr_in6);
	// Every family other than IPv6, unknown ones included, reports the IPv4 size.
	return (int)sizeof(struct sockaddr_in);
}

int iposix_addr_set_ip_text(iPosixAddress *addr, const char *text)
{
	if (addr->address.sa_family == AF_INET) return isockaddr_set_ip_text(&addr->address, text);
	if (addr->address.sa_family != AF_INET6) return -1;
	// Text with a colon is parsed as a numeric IPv6 address; anything else is looked up as a host
	// name with only IPv6 results asked for.
	if (strchr(text, ':')) return isockaddr_pton(AF_INET6, text, &addr->sin6.sin6_addr);
	struct addrinfo hints, *res = NULL;
	memset(&hints, 0, sizeof(hints));
	hints.ai_family = AF_INET6;
	hints.ai_socktype = SOCK_STREAM;
	// -1 when the lookup fails, -2 when it yields no IPv6 entry; the first IPv6 entry wins.
	if (getaddrinfo(text, NULL, &hints, &res) != 0) return -1;
	if (res == NULL) return -2;
	int hr = -2;
	for (struct addrinfo *p = res; p; p = p->ai_next) {
		if (p->ai_family == AF_INET6) {
			addr->sin6.sin6_addr = ((struct sockaddr_in6 *)p->ai_addr)->sin6_addr;
			hr = 0;
			break;
		}
	}
	freeaddrinfo(res);
	return hr;
}

char *iposix_addr_get_ip_text(const iPosixAddress *addr, char *text)
{
	static thread_local char buffer[256];
	if (text == NULL) text = buffer;
	const char *hr = NULL;
	if (addr->address.sa_family == AF_INET) hr = isockaddr_ntop(AF_INET, &addr->sin4.sin_addr, text, 32);
	else if (addr->address.sa_family == AF_INET6) hr = isockaddr_ntop(AF_INET6, &addr->sin6.sin6_addr, text, 256);
	// An unknown family or a failed conversion leaves an empty string rather than stale text.
	if (hr == NULL) text[0] = 0;
	return text;
}

char *iposix_addr_str(const iPosixAddress *addr, char *text)
{
	static thread_local char buffer[256];
	if (text == NULL) text = buffer;
	// IPv6 is bracketed so the port colon stays apart from the address, e.g. "[::1]:8080"; other
	// families give NULL.
	if (addr->address.sa_family == AF_INET) return isockaddr_str(&addr->address, text);
	if (addr->address.sa_family != AF_INET6) return NULL;
	char ip[256];
	iposix_addr_get_ip_text(addr, ip);
	sprintf(text, "[%s]:%d", ip, iposix_addr_get_port(addr));
	return text;
}

int iposix_addr_make(iPosixAddress *addr, int family, const char *text, int port)
{
	if (family != AF_INET && family != AF_INET6) family = strchr(text, ':') ? AF_INET6 : AF_INET;
	iposix_addr_init(addr, family);
	iposix_addr_set_ip_text(addr, text);
	iposix_addr_set_port(addr, port);
	return 0;
}

int iposix_addr_version(const char *text) { return strchr(text, ':') ? 6 : 4; }

int iposix_addr_compare(const iPosixAddress *a, const iPosixAddress *b)
{
	int fa = a->address.sa_family, fb = b->address.sa_family;
	// Family decides first, so IPv4 and IPv6 addresses order by their AF_ constants alone.
	if (fa < fb) return -3;
	if (fa > fb) return 3;
	unsigned char x[16], y[16];
	int n = iposix_addr_get_ip(a, x);
	// Both share a family here, so b yields as many bytes as a; an unknown family skips the byte
	// test, and its ports both read 0, so such addresses compare equal.
	if (n > 0) {
		iposix_addr_get_ip(b, y);
		int c = memcmp(x, y, (size_t)n);
		if (c < 0) return -2;
		if (c > 0) return 2;
	}
	int pa = iposix_addr_get_port(a), pb = iposix_addr_get_port(b);
	if (pa < pb) return -1;
	if (pa > pb) return 1;
	return 0;
}

//=====================================================================
// Resolution results: header, 16-byte slots and families in one block
//=====================================================================
static size_t iposix_res_slots_offset(void) { return (sizeof(iPosixRes) + 15) & ~(size_t)15; }

iPosixRes *iposix_res_new(int size)
{
	// A negative size becomes zero, giving a header with no slots.
	if (size < 0) size = 0;
	size_t offset = iposix_res_slots_offset();
	// The header is rounded up to 16 bytes, then size 16-byte slots, then size ints, all in one
	// allocation; e.g. a 24-byte header rounds to 32 and size 3 needs 32 + 48 + 12 = 92 bytes.
	size_t total = offset + (size_t)size * 16 + (size_t)size * sizeof(int);
	char *block = (char *)ikmem_malloc(total);
	if (block == NULL) return NULL;
	// Zeroing leaves unfilled bytes at 0, so an IPv4 slot's last 12 bytes are zero.
	memset(block, 0, total);
	iPosixRes *res = (iPosixRes *)block;
	res->size = size;
	res->address = (unsigned char(*)[16])(block + offset);
	res->family = (int *)(block + offset + (size_t)size * 16);
	return res;
}

void iposix_res_free(iPosixRes *res)
{
	IASSERT(res);
	// One block holds header, slots and families, so one free releases all three.
	ikmem_free(res);
}

iPosixRes *iposix_res_get(const char *hostname, int ipv)
{
	struct addrinfo hints, *list = NULL;
	memset(&hints, 0, sizeof(hints));
	// ipv 4 or 6 restricts the lookup; any other value asks for both families.
	hints.ai_family = (ipv == 4) ? AF_INET : (ipv == 6) ? AF_INET6 :
														  AF_UNSPEC;
	hints.ai_socktype = SOCK_STREAM;
	// NULL when the lookup fails; the list is counted first so the block is sized exactly.
	if (getaddrinfo(hostname, NULL, &hints, &list) != 0) return NULL;
	int count = 0;
	for (struct addrinfo *p = list; p; p = p->ai_next) count++;
	iPosixRes *res = iposix_res_new(count);
	if (res == NULL) {
		freeaddrinfo(list);
		return NULL;
	}
	int i = 0;
	for (struct addrinfo *p = list; p; p = p->ai_next, i++) {
		// Each entry keeps its family, but only IPv4 and IPv6 entries get address bytes; others
		// stay zeroed until iposix_res_unique drops them.
		res->family[i] = p->ai_family;
		if (p->ai_family == AF_INET)
			memcpy(res->address[i], &((struct sockaddr_in *)p->ai_addr)->sin_addr, 4);
		else if (p->ai_family == AF_INET6)
			memcpy(res->address[i], &((struct sockaddr_in6 *)p->ai_addr)->sin6_addr, 16);
	}
	freeaddrinfo(list);
	return res;
}

void iposix_res_unique(iPosixRes *res)
{
	// Compacts in place, keeping each address's first occurrence and the original order; kept is
	// the write index and never passes i, so A, B, A, C becomes A, B, C with size 3.
	int kept = 0;
	for (int i = 0; i < res->size; i++) {
		int family = res->family[i];
		// Entries of any other family are discarded.
		if (family != AF_INET && family != AF_INET6) continue;
		size_t n = (family == AF_INET) ? 4 : 16;
		bool seen = false;
		// Only already kept entries are compared, and a match needs the same family and equal
		// bytes over that family's length.
		for (int j = 0; j < kept && !seen; j++) {
			seen = res->family[j] == family && memcmp(res->address[j], res->address[i], n) == 0;
		}
		if (seen) continue;
		if (kept != i) {
			// All 16 bytes move so an IPv4 slot carries its zero tail along.
			memcpy(res->address[kept], res->address[i], 16);
			res->family[kept] = family;
		}
		kept++;
	}
	res->size = kept;
}

//=====================================================================
// Stream reader
//=====================================================================
struct CAsyncReader {
	int mode;
	// Set when a line sits in the cache but was not handed out, by a sizing call or a too-small
	// buffer.
	int complete;  // a whole line waits in the cache
	// Item size in block mode.
	ilong need;
	// Byte ending a line in line mode; it stays part of the returned line.
	unsigned char spliter;
	// The line being gathered in line mode.
	IMSTREAM cache;
	// Fed bytes not yet taken by any read.
	IMSTREAM input;
};

CAsyncReader *async_reader_new(IMEMNODE *fnode)
{
	CAsyncReader *reader = (CAsyncReader *)ikmem_malloc(sizeof(CAsyncReader));
	if (reader == NULL) return NULL;
	// Both streams draw memory from the node allocator the caller passes in.
	ims_init(&reader->cache, fnode, 0, 0);
	ims_init(&reader->input, fnode, 0, 0);
	reader->mode = ISTREAM_READ_BYTE;
	reader->complete = 0;
	reader->need = 0;
	reader->spliter = '\n';
	return reader;
}

void async_reader_delete(CAsyncReader *reader)
{
	if (reader == NULL) return;
	ims_destroy(&reader->cache);
	ims_destroy(&reader->input);
	ikmem_free(reader);
}

// Moves every byte of src to the end of dst.
static void async_reader_move(IMSTREAM *dst, IMSTREAM *src)
{
	while (ims_dsize(src) > 0) {
		void *ptr = NULL;
		// ims_flat exposes the contiguous front chunk, so src drains one chunk at a time.
		ilong n = ims_flat(src, &ptr);
		if (n <= 0) break;
		ims_write(dst, ptr, n);
		ims_drop(src, n);
	}
}

// Bytes of an unfinished line go back in front of the input.
static void async_reader_restore(CAsyncReader *reader)
{
	if (ims_dsize(&reader->cache) > 0) {
		// Appending input to the cache and moving the whole cache back puts the partial line ahead
		// of the unread bytes: cache "ab" and input "c\nd" end as input "abc\nd".
		async_reader_move(&reader->cache, &reader->input);
		async_reader_move(&reader->input, &reader->cache);
	}
	reader->complete = 0;
}

void async_reader_mode(CAsyncReader *reader, int mode, ilong what)
{
	if (mode == ISTREAM_READ_LINE) {
		// The same delimiter keeps the partial line; a new one restores it so it is scanned again.
		if (reader->mode == mode && reader->spliter == (unsigned char)what) return;
		reader->spliter = (unsigned char)what;
	} else if (mode == ISTREAM_READ_BLOCK) {
		// need changes even while already in block mode, which never uses the cache, so nothing is
		// restored then.
		reader->need = what;
		if (reader->mode == mode) return;
	} else {
		IASSERT(mode == ISTREAM_READ_BYTE);
		if (reader->mode == mode) return;
	}
	// A real mode change puts gathered bytes back so the new mode sees them in order.
	async_reader_restore(reader);
	reader->mode = mode;
}

static long async_reader_take_line(CAsyncReader *reader, void *data, long maxsize)
{
	long len = (long)ims_dsize(&reader->cache);
	// A sizing call keeps the line and sets complete, so the next read returns it without
	// scanning.
	if (data == NULL) {
		reader->complete = 1;
		return len;
	}
	// A too-small buffer also keeps the line for a later, larger read.
	if (maxsize < len) {
		reader->complete = 1;
		return -2;
	}
	ims_read(&reader->cache, data, len);
	reader->complete = 0;
	return len;
}

long async_reader_read(CAsyncReader *reader, void *data, long maxsize)
{
	if (reader->mode == ISTREAM_READ_BYTE) {
		if (ims_dsize(&reader->input) < 1) return -1;
		if (data == NULL) return 1;
		if (maxsize < 1) return -2;
		ims_read(&reader->input, data, 1);
		return 1;
	}
	if (reader->mode == ISTREAM_READ_LINE) {
		if (reader->complete) return async_reader_take_line(reader, data, maxsize);
		while (ims_dsize(&reader->input) > 0) {
			void *ptr = NULL;
			ilong n = ims_flat(&reader->input, &ptr);
			if (n <= 0) break;
			const unsigned char *hit = (const unsigned char *)memchr(ptr, reader->spliter, (size_t)n);
			// take runs through the delimiter when this chunk holds one, else the whole chunk:
			// "ab\ncd" moves "ab\n" (3 bytes) and leaves "cd" in input.
			ilong take = hit ? (ilong)(hit - (const unsigned char *)ptr) + 1 : n;
			ims_write(&reader->cache, ptr, take);
			ims_drop(&reader->input, take);
			if (hit) return async_reader_take_line(reader, data, maxsize);
		}
		// No delimiter yet: scanned bytes stay in the cache and later feeds continue the line.
		return -1;
	}
	if (reader->mode == ISTREAM_READ_BLOCK) {
		// A block is returned only when all need bytes are present; fewer stay in input.
		if (ims_dsize(&reader->input) < reader->need) return -1;
		if (data == NULL) return (long)reader->need;
		if (maxsize < reader->need) return -2;
		ims_read(&reader->input, data, reader->need);
		return (long)reader->need;
	}
	return -1;
}

void async_reader_feed(CAsyncReader *reader, const void *data, long len)
{
	if (data == NULL || len <= 0) return;
	// Fed bytes always go to input; only line-mode reads fill the cache.
	ims_write(&reader->input, data, len);
}

void async_reader_clear(CAsyncReader *reader)
{
	// Restores the defaults of async_reader_new and drops all buffered data, a pending line
	// included.
	reader->mode = ISTREAM_READ_BYTE;
	reader->need = 0;
	reader->spliter = '\n';
	reader->complete = 0;
	ims_clear(&reader->cache);
	ims_clear(&reader->input);
}

//=====================================================================
// Socket pair with retries
//=====================================================================
int isocket_pair_ex(int *pair)
{
	// One immediate try, then up to 15 more 10 ms apart, about 150 ms in all.
	if (isocket_pair(pair) == 0) return 0;
	for (int i = 0; i < 15; i++) {
		isleep(10);
		if (isocket_pair(pair) == 0) {
			ikeepalive(pair[0], 50, 300, 10);
			ikeepalive(pair[1], 50, 300, 10);
			return 0;
		}
	}
	// On final failure both ends read -1.
	pair[0] = pair[1] = -1;
	return -1;
}

//=====================================================================
// Wakeable select
//=====================================================================
CSelectNotify *select_notify_new(void)
{
	CSelectNotify *sn = (CSelectNotify *)ikmem_malloc(sizeof(CSelectNotify));
	if (sn == NULL) return NULL;
	if (isocket_pair_ex(sn->fds) != 0) {
		ikmem_free(sn);
		return NULL;
	}
	// neither end may ever block: the flag, not the socket, paces wakes
	ienable(sn->fds[0], ISOCK_NOBLOCK);
	ienable(sn->fds[1], ISOCK_NOBLOCK);
	// No wake byte sits in the pair yet.
	sn->event = 0;
	sn->buffer = NULL;
	sn->capacity = 0;
	imutex_init(&sn->lock_pipe);
	imutex_init(&sn->lock_select);
	return sn;
}

void select_notify_delete(CSelectNotify *sn)
{
	if (sn == NULL) return;
	// Taking lock_select before lock_pipe matches select_notify_wait, so delete waits for a
	// running wait to finish.
	imutex_lock(&sn->lock_select);
	imutex_lock(&sn->lock_pipe);
	iclose(sn->fds[0]);
	iclose(sn->fds[1]);
	sn->fds[0] = sn->fds[1] = -1;
	if (sn->buffer) ikmem_free(sn->buffer);
	sn->buffer = NULL;
	sn->capacity = 0;
	imutex_unlock(&sn->lock_pipe);
	imutex_unlock(&sn->lock_select);
	imutex_destroy(&sn->lock_pipe);
	imutex_destroy(&sn->lock_select);
	ikmem_free(sn);
}

int select_notify_wait(CSelectNotify *sn, const int *fds, const int *event,
	int *revent, int count, long millisec)
{
	if (count < 0) count = 0;
	// lock_select lets one waiter at a time use the shared work buffer.
	imutex_lock(&sn->lock_select);
	// Rounds up to a multiple of 32 with room for the wake socket: count 0 or 31 gives 32, count
	// 32 gives 64.
	long n = ((long)count + 32) / 32 * 32;
	// A null workmem makes iselect report the bytes its own work area needs for n descriptors.
	long work = iselect(NULL, NULL, NULL, (int)n, 0, NULL);
	// Three int arrays of n follow that work area; 12 * n bytes covers them when int is 4 bytes.
	long need = work + 12 * n;
	// The buffer only grows; smaller later calls reuse it.
	if (sn->capacity < need) {
		char *buffer = (char *)ikmem_malloc((size_t)need);
		if (buffer == NULL) {
			imutex_unlock(&sn->lock_select);
			// -1000 means the buffer could not be allocated and no wait happened.
			return -1000;
		}
		if (sn->buffer) ikmem_free(sn->buffer);
		sn->buffer = buffer;
		sn->capacity = need;
	}
	int *xfds = (int *)(sn->buffer + work);
	int *xevents = xfds + n;
	int *xrevents = xevents + n;
	for (int i = 0; i < count; i++) {
		xfds[i] = fds[i];
		xevents[i] = event[i];
	}
	// The read end goes after the caller's descriptors so a wake ends the wait.
	xfds[count] = sn->fds[0];
	xevents[count] = IPOLL_IN;
	int hr = iselect(xfds, xevents, xrevents, count + 1, millisec, sn->buffer);
	if (count >= 1 && revent) {
		// Only the caller's entries are copied back; on an error each reads 0.
		for (int i = 0; i < count; i++) revent[i] = (hr >= 0) ? xrevents[i] : 0;
	}
	imutex_lock(&sn->lock_pipe);
	// The wake byte is drained after every wait, whether or not it ended it, so a stale wake
	// cannot cut the next wait short.
	if (sn->event) {
		char dummy[8];
		// cleared only once the byte is out, so none is ever left behind
		if (recv(sn->fds[0], dummy, sizeof(dummy), 0) > 0) sn->event = 0;
	}
	imutex_unlock(&sn->lock_pipe);
	imutex_unlock(&sn->lock_select);
	return hr;
}

int select_notify_wake(CSelectNotify *sn)
{
	int result = 0;
	imutex_lock(&sn->lock_pipe);
	// While a byte is pending, further wakes merge into it and return 0, so at most one byte is
	// ever in the pair.
	if (sn->event == 0) {
		char one = 1;
		int hr = isend(sn->fds[1], &one, 1, 0);
		// event is set only once the byte is sent; a failed send returns its negative result, or
		// -1, and leaves event 0 so a later wake tries again.
		if (hr == 1) sn->event = 1;
		else result = hr < 0 ? hr : -1;
	}
	imutex_unlock(&sn->lock_pipe);
	return result;
}

//=====================================================================
// Console: ANSI sequences, and only on a terminal
//=====================================================================
static bool console_is_terminal(void) { return isatty(STDOUT_FILENO) == 1; }

void console_set_color(int color)
{
	// Nothing is written when stdout is not a terminal, so redirected output carries no escape
	// codes.
	if (!console_is_terminal()) return;
	// E.g. 0x09 gives code 91 (bright red) with no background; 0x42 gives "\033[0;32;44m", green
	// on blue.
	int fg = color & 7, bg = (color >> 4) & 7;
	int fgcode = (color & 0x08) ? 90 + fg : 30 + fg;
	// the background is left to the terminal unless one is asked for
	if (bg != 0 || (color & 0x80)) {
		int bgcode = (color & 0x80) ? 100 + bg : 40 + bg;
		// The leading 0 drops earlier attributes before the new colours apply.
		fprintf(stdout, "\033[0;%d;%dm", fgcode, bgcode);
	} else {
		fprintf(stdout, "\033[0;%dm", fgcode);
	}
}

void console_reset(void)
{
	if (!console_is_terminal()) return;
	fputs("\033[0m", stdout);
}

void console_cursor(int row, int col)
{
	if (!console_is_terminal()) return;
	fprintf(stdout, "\033[%d;%dH", row, col);
	// Flushing makes the move show at once; console_set_color leaves its output buffered.
	fflush(stdout);
}

void console_clear(void)
{
	if (!console_is_terminal()) return;
	fputs("\033[2J\033[H", stdout);
	fflush(stdout);
}

//=====================================================================
// Signed messages
//=====================================================================
static const char hash_signature_prefix[9] = {'N', 'C', 'S', 'I', 'G', 'N', '-', '0', '1'};

char *hash_signature_md5(char *out, const void *in, int in_size,
	const char *secret, int secret_size, IUINT32 timestamp)
{
	// A negative size takes the string length, or 0 when secret is null.
	if (secret_size < 0) secret_size = secret ? (int)strlen(secret) : 0;
	unsigned char stamp[4];
	// The stamp is little-endian: timestamp 0x12345678 gives bytes 78 56 34 12.
	byteorder::putLe32(stamp, timestamp);
	HASH_MD5_CTX ctx;
	HASH_MD5_Init(&ctx, 0);
	// The digest covers prefix, input, secret and stamp in that order; a checker must hash them
	// the same way.
	HASH_MD5_Update(&ctx, hash_signature_prefix, sizeof(hash_signature_prefix));
	if (in && in_size > 0) HASH_MD5_Update(&ctx, in, (size_t)in_size);
	if (secret && secret_size > 0) HASH_MD5_Update(&ctx, secret, (size_t)secret_size);
	HASH_MD5_Update(&ctx, stamp, 4);
	unsigned char signature[20];
	// 4 stamp bytes then 16 digest bytes become the 40 hex digits.
	memcpy(signature, stamp, 4);
	HASH_MD5_Final(&ctx, signature + 4);
	return hash_digest_to_string(signature, 20, out);
}

static int hash_hex_value(char c)
{
	if (c >= '0' && c <= '9') return c - '0';
	if (c >= 'a' && c <= 'f') return c - 'a' + 10;
	if (c >= 'A' && c <= 'F') return c - 'A' + 10;
	return -1;
}

IUINT32 hash_signature_time(const char *signature)
{
	if (signature == NULL) return 0;
	IUINT32 value = 0;
	for (int i = 0; i < 4; i++) {
		int hi = hash_hex_value(signature[i * 2]);
		// A non-hex character among the first 8 returns 0, the same value a zero timestamp gives.
		if (hi < 0) return 0;
		int lo = hash_hex_value(signature[i * 2 + 1]);
		if (lo < 0) return 0;
		// Digit pair i is stamp byte i and lands at bits 8i, undoing the little-endian layout:
		// "78563412..." reads back 0x12345678.
		value |= (IUINT32)((hi << 4) | lo) << (8 * i);
	}
	return value;
}
