// Family-neutral addresses, resolution results, the stream reader, the
// wakeable select, console colours and signed messages.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "system/imemdata.h"
#include "system/inetbase.h"
#include "system/isecure.h"

namespace {

// Builds an address from text and port; a family of -1 lets the text choose, as the tables below
// expect.
iPosixAddress make(const char *text, int port, int family = -1)
{
	iPosixAddress a;
	iposix_addr_make(&a, family, text, port);
	return a;
}

}  // namespace

//---------------------------------------------------------------------
// Addresses
//---------------------------------------------------------------------
TEST(FamilyNeutralAddress, CompareIsATotalOrder)
{
	struct Case {
		const char *a;
		int pa;
		const char *b;
		int pb;
		int cmp;
	} cases[] = {
		{"10.0.0.1", 80, "10.0.0.1", 81, -1},
		{"10.0.0.1", 80, "10.0.0.2", 1, -2},
		{"10.0.0.1", 80, "::1", 1, -3},
		{"10.0.0.1", 80, "10.0.0.1", 80, 0},
		{"200.0.0.1", 1, "10.0.0.1", 9, 2},  // bytes compare unsigned
		{"::2", 1, "::1", 65535, 2},
		{"fe80::1", 5, "fe80::1", 4, 1},
	};
	for (const auto &c : cases) {
		iPosixAddress a = make(c.a, c.pa), b = make(c.b, c.pb);
		EXPECT_EQ(iposix_addr_compare(&a, &b), c.cmp) << c.a << " " << c.b;
		EXPECT_EQ(iposix_addr_compare(&b, &a), -c.cmp) << c.b << " " << c.a;
	}
}

TEST(FamilyNeutralAddress, MakeTextAndFields)
{
	// A family of -1 takes the family from the text, and an unknown family such as 12345 still
	// yields IPv6 for IPv6 text; 28 and 16 are the sizes of sockaddr_in6 and sockaddr_in.
	struct Case {
		int family;
		const char *text;
		int port;
		int expect_family;
		int size;
		const char *str;
	} cases[] = {
		{-1, "fe80::1", 1, AF_INET6, 28, "[fe80::1]:1"},
		{-1, "1.2.3.4", 5, AF_INET, 16, "1.2.3.4:5"},
		{AF_INET6, "::1", 8080, AF_INET6, 28, "[::1]:8080"},
		{AF_INET, "127.0.0.1", 0, AF_INET, 16, "127.0.0.1:0"},
		{12345, "::ffff:1.2.3.4", 9, AF_INET6, 28, "[::ffff:1.2.3.4]:9"},
	};
	// Each text must come back unchanged from iposix_addr_get_ip_text, while only iposix_addr_str
	// wraps IPv6 in brackets.
	for (const auto &c : cases) {
		iPosixAddress a;
		EXPECT_EQ(iposix_addr_make(&a, c.family, c.text, c.port), 0);
		EXPECT_EQ(iposix_addr_get_family(&a), c.expect_family) << c.text;
		EXPECT_EQ(iposix_addr_get_size(&a), c.size) << c.text;
		EXPECT_EQ(iposix_addr_get_port(&a), c.port) << c.text;
		EXPECT_STREQ(iposix_addr_str(&a, NULL), c.str);
		char ip[64];
		EXPECT_STREQ(iposix_addr_get_ip_text(&a, ip), c.text);
		EXPECT_EQ(iposix_addr_version(c.text), c.expect_family == AF_INET6 ? 6 : 4);
	}
	iPosixAddress v4 = make("1.2.3.4", 258);
	// 258 is 0x0102, so its two bytes differ and a port stored in host order would fail this
	// check.
	EXPECT_EQ(v4.sin4.sin_port, htons(258));  // network order inside
	// A NULL buffer still reports the byte count, which is 4 for IPv4.
	EXPECT_EQ(iposix_addr_get_ip(&v4, NULL), 4);
	unsigned char raw[16];
	iPosixAddress v6 = make("::1", 1);
	EXPECT_EQ(iposix_addr_get_ip(&v6, raw), 16);
	// The last of the 16 bytes of ::1 is 1; changing the first byte and writing the array back
	// gives 2000::1.
	EXPECT_EQ(raw[15], 1);
	raw[0] = 0x20;
	iposix_addr_set_ip(&v6, raw);
	EXPECT_STREQ(iposix_addr_get_ip_text(&v6, NULL), "2000::1");

	iPosixAddress other;
	// An AF_UNIX address has no text form and no port, and it refuses IPv4 text with -1.
	iposix_addr_init(&other, AF_UNIX);
	EXPECT_EQ(iposix_addr_str(&other, NULL), nullptr);
	EXPECT_EQ(iposix_addr_get_port(&other), 0);
	EXPECT_EQ(iposix_addr_set_ip_text(&other, "1.2.3.4"), -1);
}

TEST(FamilyNeutralAddress, UsableWithTheSocketCalls)
{
	// Port 0 lets the kernel choose, and isockname fills in the bound port, which must be
	// non-zero. len starts as the size of the whole union.
	iPosixAddress a = make("127.0.0.1", 0);
	int fd = isocket_udp_open(&a.address, iposix_addr_get_size(&a), 0);
	ASSERT_GE(fd, 0);
	int len = sizeof(a);
	ASSERT_EQ(isockname(fd, &a.address, &len), 0);
	EXPECT_NE(iposix_addr_get_port(&a), 0);
	iclose(fd);
}

//---------------------------------------------------------------------
// Resolution results
//---------------------------------------------------------------------
TEST(Resolve, NumericHostsAndUnique)
{
	// The numeric host resolves to one IPv4 entry, and the address array is expected to be 16-byte
	// aligned.
	iPosixRes *r4 = iposix_res_get("127.0.0.1", 4);
	ASSERT_NE(r4, nullptr);
	ASSERT_EQ(r4->size, 1);
	EXPECT_EQ(r4->family[0], AF_INET);
	EXPECT_EQ(memcmp(r4->address[0], "\x7f\0\0\x01", 4), 0);
	EXPECT_EQ((size_t)r4->address % 16, 0u);
	iposix_res_free(r4);

	EXPECT_EQ(iposix_res_get("127.0.0.1", 6), nullptr);  // no IPv6 answer for a v4 text

	// Five entries are filled with only four address bytes each: a/IPv4, b/IPv4, a/AF_UNIX,
	// a/IPv4, a/IPv6. Unique is expected to leave a/IPv4, b/IPv4, a/IPv6, in that order.
	iPosixRes *r = iposix_res_new(5);
	ASSERT_NE(r, nullptr);
	const unsigned char a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8};
	int fam[5] = {AF_INET, AF_INET, AF_UNIX, AF_INET, AF_INET6};
	const unsigned char *src[5] = {a, b, a, a, a};
	for (int i = 0; i < 5; i++) {
		r->family[i] = fam[i];
		memcpy(r->address[i], src[i], 4);
	}
	iposix_res_unique(r);
	ASSERT_EQ(r->size, 3);  // the repeat and the unknown family go
	EXPECT_EQ(r->family[0], AF_INET);
	EXPECT_EQ(memcmp(r->address[0], a, 4), 0);
	EXPECT_EQ(memcmp(r->address[1], b, 4), 0);
	EXPECT_EQ(r->family[2], AF_INET6);  // same first bytes, other family: kept
	iposix_res_free(r);
}

TEST(ResolveDeathTest, FreeingNullIsACallerError)
{
	// The death test expects the abort message to mention "res".
	EXPECT_DEATH(iposix_res_free(NULL), "res");
}

//---------------------------------------------------------------------
// Stream reader
//---------------------------------------------------------------------
namespace {

// Runs a script of feeds, mode switches and reads on one reader.
struct Step {
	char op;           // f feed, m mode, r read, n size the next item
	const char *text;  // fed bytes, or the expected read bytes
	long arg;          // mode / delimiter / maxsize
	long what;         // delimiter or block size for mode steps
	// Expected return of a read or a size query; the scripts use -1 for nothing complete yet and
	// -2 for a buffer too small for the next item.
	long result;
};

// Feed lengths come from strlen, so a feed step cannot feed a zero byte. Read steps pass arg as
// the size for a 256-byte buffer and compare bytes only when the read returned data.
void run_script(CAsyncReader *r, const std::vector<Step> &steps)
{
	int index = 0;
	for (const auto &s : steps) {
		SCOPED_TRACE("step " + std::to_string(index++));
		if (s.op == 'f') async_reader_feed(r, s.text, (long)strlen(s.text));
		if (s.op == 'm') async_reader_mode(r, (int)s.arg, s.what);
		if (s.op == 'n') {
			// A NULL buffer of size 0 asks for the size of the next item.
			EXPECT_EQ(async_reader_read(r, NULL, 0), s.result);
		}
		if (s.op == 'r') {
			char buf[256] = {0};
			long hr = async_reader_read(r, buf, s.arg);
			EXPECT_EQ(hr, s.result);
			if (hr > 0) {
				EXPECT_EQ(std::string(buf, (size_t)hr), s.text);
			}
		}
	}
}

}  // namespace

TEST(StreamReader, Scripts)
{
	const long L = ISTREAM_READ_LINE, B = ISTREAM_READ_BLOCK, Y = ISTREAM_READ_BYTE;
	// In the fourth script, "abc" and then "de" wait unread in line mode. Blocks of 2 then yield
	// ab and cd, leave e short of a block (-1), and a block size of 1 then frees it.
	std::vector<std::vector<Step>> scripts = {
		// a line, then the rest goes back to byte mode intact
		{{'m', "", L, '\n', 0}, {'f', "ab\ncd", 0, 0, 0}, {'r', "ab\n", 10, 0, 3},
			{'r', "", 10, 0, -1}, {'m', "", Y, 0, 0}, {'r', "c", 10, 0, 1},
			{'r', "d", 10, 0, 1}, {'r', "", 10, 0, -1}},
		// too small a buffer keeps the line for the next read
		{{'m', "", L, '\n', 0}, {'f', "abc\n", 0, 0, 0}, {'r', "", 2, 0, -2},
			{'n', "", 0, 0, 4}, {'r', "abc\n", 4, 0, 4}, {'r', "", 4, 0, -1}},
		// sizing a line does not take it; lines arriving in pieces
		{{'m', "", L, ';', 0}, {'f', "x", 0, 0, 0}, {'r', "", 9, 0, -1}, {'f', "y;z", 0, 0, 0},
			{'n', "", 0, 0, 3}, {'r', "xy;", 9, 0, 3}, {'f', ";", 0, 0, 0}, {'r', "z;", 9, 0, 2}},
		// a half line goes back in front of the input when the mode changes
		{{'m', "", L, '\n', 0}, {'f', "abc", 0, 0, 0}, {'r', "", 9, 0, -1},
			{'f', "de", 0, 0, 0}, {'m', "", B, 2, 0}, {'r', "ab", 9, 0, 2}, {'r', "cd", 9, 0, 2},
			{'r', "", 9, 0, -1}, {'m', "", B, 1, 0}, {'r', "e", 9, 0, 1}},
		// a complete line waiting in the cache is also put back
		{{'m', "", L, '\n', 0}, {'f', "hi\nyo", 0, 0, 0}, {'n', "", 0, 0, 3},
			{'m', "", Y, 0, 0}, {'r', "h", 9, 0, 1}, {'m', "", L, '\n', 0}, {'r', "i\n", 9, 0, 2}},
		// blocks and bytes with too small buffers
		{{'m', "", B, 4, 0}, {'f', "abc", 0, 0, 0}, {'r', "", 9, 0, -1}, {'f', "de", 0, 0, 0},
			{'n', "", 0, 0, 4}, {'r', "", 3, 0, -2}, {'r', "abcd", 4, 0, 4},
			{'m', "", Y, 0, 0}, {'r', "", 0, 0, -2}, {'r', "e", 1, 0, 1}},
	};
	// Each script gets a fresh reader with no pool, so no state carries over between scripts.
	for (size_t i = 0; i < scripts.size(); i++) {
		SCOPED_TRACE("script " + std::to_string(i));
		CAsyncReader *r = async_reader_new(NULL);
		ASSERT_NE(r, nullptr);
		run_script(r, scripts[i]);
		async_reader_delete(r);
	}
}

TEST(StreamReader, LongLineAcrossPagesOfAPool)
{
	// Fifty pieces of 1000 bytes with no newline must keep every size query at -1; the letters
	// cycle from a to z, so a piece stored out of order would show in the comparison.
	IMEMNODE *pool = imnode_create(4096, 64);
	ASSERT_NE(pool, nullptr);
	CAsyncReader *r = async_reader_new(pool);
	ASSERT_NE(r, nullptr);
	async_reader_mode(r, ISTREAM_READ_LINE, '\n');
	std::string line;
	for (int i = 0; i < 50000; i++) line.push_back((char)('a' + i % 26));
	for (size_t i = 0; i < line.size(); i += 1000) {
		async_reader_feed(r, line.data() + i, 1000);
		EXPECT_EQ(async_reader_read(r, NULL, 0), -1);
	}
	// The newline ends the 50,000-byte line, so the read returns 50,001 bytes and leaves "next"
	// behind.
	async_reader_feed(r, "\nnext", 5);
	line.push_back('\n');
	std::vector<char> buf(line.size());
	ASSERT_EQ(async_reader_read(r, buf.data(), (long)buf.size()), (long)line.size());
	EXPECT_EQ(std::string(buf.begin(), buf.end()), line);

	// Clearing is expected to drop the leftover bytes as well as the line mode.
	async_reader_clear(r);
	async_reader_feed(r, "z", 1);
	char c = 0;
	EXPECT_EQ(async_reader_read(r, &c, 1), 1);  // back in byte mode
	EXPECT_EQ(c, 'z');
	EXPECT_EQ(async_reader_read(r, &c, 1), -1);
	// A NULL pointer and a zero length are both expected to add nothing.
	async_reader_feed(r, NULL, 5);
	async_reader_feed(r, "x", 0);
	EXPECT_EQ(async_reader_read(r, NULL, 0), -1);
	async_reader_delete(r);
	imnode_delete(pool);
}

TEST(StreamReaderDeathTest, UnknownModeIsACallerError)
{
	CAsyncReader *r = async_reader_new(NULL);
	// The expected abort text comes from the reader's assertion on its mode argument.
	EXPECT_DEATH(async_reader_mode(r, 7, 0), "mode == ISTREAM_READ_BYTE");
	async_reader_delete(r);
}

//---------------------------------------------------------------------
// Wakeable select
//---------------------------------------------------------------------
TEST(WakeableSelect, WakesCoalesceIntoOneEarlyReturn)
{
	// Two wakes come before any wait. The first wait returns 1 at once despite its 60-second
	// limit, a second wait with a limit of 0 returns 0, and the notifier's fds[0] must be empty,
	// so both wakes were used up together.
	CSelectNotify *sn = select_notify_new();
	ASSERT_NE(sn, nullptr);
	EXPECT_EQ(select_notify_wake(sn), 0);
	EXPECT_EQ(select_notify_wake(sn), 0);
	EXPECT_EQ(select_notify_wait(sn, NULL, NULL, NULL, 0, 60000), 1);
	EXPECT_EQ(select_notify_wait(sn, NULL, NULL, NULL, 0, 0), 0);  // no byte left
	EXPECT_EQ(ipollfd(sn->fds[0], IPOLL_IN, 0), 0);

	// A limit of -1 waits without end, so only the other thread's wake can make it return.
	std::thread waker([&] { select_notify_wake(sn); });
	EXPECT_EQ(select_notify_wait(sn, NULL, NULL, NULL, 0, -1), 1);
	waker.join();
	select_notify_delete(sn);
}

TEST(WakeableSelect, ReportsCallerDescriptors)
{
	CSelectNotify *sn = select_notify_new();
	ASSERT_NE(sn, nullptr);
	int pair[2];
	ASSERT_EQ(isocket_pair_ex(pair), 0);
	// enough descriptors to outgrow the first working buffer
	std::vector<int> fds(100, pair[0]), events(100, IPOLL_IN), revents(100, -1);
	// All 100 entries watch one end except entry 40, which watches the other; a byte sent on
	// pair[0] makes only pair[1] readable.
	fds[40] = pair[1];
	// With nothing pending and a limit of 0, the call reports 0.
	EXPECT_EQ(select_notify_wait(sn, fds.data(), events.data(), revents.data(), 100, 0), 0);
	isend(pair[0], "r", 1, 0);
	EXPECT_EQ(select_notify_wait(sn, fds.data(), events.data(), revents.data(), 100, 60000), 1);
	EXPECT_EQ(revents[40], IPOLL_IN);
	// revents starts at -1, so 0 here shows that entry 0 was rewritten, not skipped.
	EXPECT_EQ(revents[0], 0);
	iclose(pair[0]);
	iclose(pair[1]);
	select_notify_delete(sn);
}

//---------------------------------------------------------------------
// Console
//---------------------------------------------------------------------
namespace {

// Captures what the console functions write to stdout while stdout is the
// given descriptor; a terminal may hand the bytes on a little later.
std::string capture_stdout(int target, int reader, void (*fn)(int), int arg, int first_wait = 5000)
{
	// Flushing before the switch keeps earlier buffered output out of the capture; flushing after
	// fn pushes its bytes into the target before stdout is restored.
	fflush(stdout);
	int saved = dup(STDOUT_FILENO);
	dup2(target, STDOUT_FILENO);
	fn(arg);
	fflush(stdout);
	dup2(saved, STDOUT_FILENO);
	close(saved);
	std::string out;
	char buf[256];
	// The first poll waits first_wait ms and later ones 20 ms; reading stops at the first timeout
	// or at the end of data.
	for (int wait = first_wait;; wait = 20) {
		if (ipollfd(reader, IPOLL_IN, wait) <= 0) break;
		ssize_t n = read(reader, buf, sizeof(buf));
		if (n <= 0) break;
		out.append(buf, (size_t)n);
	}
	return out;
}

}  // namespace

TEST(Console, AnsiOnATerminalOnly)
{
	// The slave end as stdout counts as a terminal, and what is written there is read back from
	// the master; O_NOCTTY keeps it from becoming the process's controlling terminal.
	int master = posix_openpt(O_RDWR | O_NOCTTY);
	if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no pty";
	int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
	ASSERT_GE(slave, 0);
	struct Case {
		int code;
		const char *seq;
	} cases[] = {
		{7, "\033[0;37m"},        // white
		{10, "\033[0;92m"},       // bright green
		{13, "\033[0;95m"},       // bright magenta: red and blue bits
		{1, "\033[0;31m"},        // red stays red
		{0x4F, "\033[0;97;44m"},  // bright white on blue
	};
	for (const auto &c : cases) {
		EXPECT_EQ(capture_stdout(
					  slave, master, [](int code) { console_set_color(code); }, c.code),
			c.seq)
			<< c.code;
	}
	EXPECT_EQ(capture_stdout(
				  slave, master, [](int) { console_reset(); }, 0),
		"\033[0m");
	EXPECT_EQ(capture_stdout(
				  slave, master, [](int) { console_cursor(3, 7); }, 0),
		"\033[3;7H");
	close(slave);
	close(master);

	// A pipe is not a terminal, so none of the three calls writes anything; a first_wait of 0 is
	// enough because every write has finished before reading starts.
	int pipefd[2];
	ASSERT_EQ(pipe(pipefd), 0);
	EXPECT_EQ(capture_stdout(
				  pipefd[1], pipefd[0], [](int) {
					  console_set_color(13);
					  console_reset();
					  console_clear();
				  },
				  0, 0),
		"");
	close(pipefd[0]);
	close(pipefd[1]);
}

//---------------------------------------------------------------------
// Signed messages
//---------------------------------------------------------------------
TEST(Signature, TimestampLeadsAndDigestCoversEveryPart)
{
	// The call must return its own buffer holding 40 characters: 8 hex digits of timestamp
	// followed by the 32 hex digits of an MD5 digest.
	char sig[41];
	ASSERT_EQ(hash_signature_md5(sig, "payload", 7, "secret", -1, 0x12345678u), sig);
	EXPECT_EQ(strlen(sig), 40u);
	EXPECT_EQ(std::string(sig, 8), "78563412");  // little-endian timestamp
	EXPECT_EQ(hash_signature_time(sig), 0x12345678u);

	char same[41];
	// A secret length of -1 gives the same result as an explicit 6, so -1 takes the length from
	// the string.
	hash_signature_md5(same, "payload", 7, "secret", 6, 0x12345678u);
	EXPECT_STREQ(sig, same);
	struct Change {
		const char *in;
		const char *secret;
		IUINT32 ts;
	} changes[] = {
		{"payloaX", "secret", 0x12345678u},
		{"payload", "secreX", 0x12345678u},
		{"payload", "secret", 0x12345679u},
	};
	// Each row changes one input, and only the text after the timestamp is compared, so even a new
	// timestamp must change the digest.
	for (const auto &c : changes) {
		char other[41];
		hash_signature_md5(other, c.in, 7, c.secret, -1, c.ts);
		EXPECT_STRNE(sig + 8, other + 8) << c.in << c.secret << c.ts;
	}
	EXPECT_EQ(hash_signature_time("zz"), 0u);
}
