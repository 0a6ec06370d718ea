/*
 * Implements a byte ring over caller memory, a paged FIFO byte stream, saturating text-to-integer
 * parsing, integer formatting, and C-string and quoted-text helpers. The ring functions all work
 * out how many bytes are held from head and tail, leaving one slot unused so that equal indexes
 * mean empty, and split each copy where the storage wraps. The stream appends at pos_write in its
 * last page and reads at pos_read in its first; ims_walk carries out read, peek and drop, and
 * moves emptied pages to a spare list that it trims to four. The istrto* functions share istr_scan
 * for parsing and istr_result for clamping, and the *toa functions all go through ixtoa.
 */
#include "system/imemdata.h"

#include <ctype.h>
#include <string.h>

//---------------------------------------------------------------------
// Ring buffer
//---------------------------------------------------------------------
void iring_init(IRING *cache, void *buffer, ilong size)
{
	IASSERT(cache);
	cache->data = (char *)buffer;
	cache->size = size;
	cache->head = 0;
	cache->tail = 0;
}

ilong iring_dsize(const IRING *cache)
{
	IASSERT(cache);
	// When head has wrapped behind tail, adding size corrects the count: with size 8, head 2 and
	// tail 6 this gives 2 - 6 + 8 = 4.
	ilong held = cache->head - cache->tail;
	if (cache->head < cache->tail) held += cache->size;
	return held;
}

ilong iring_fsize(const IRING *cache)
{
	IASSERT(cache);
	// One byte stays unused, so an empty ring of size 8 reports 7 free.
	return cache->size - iring_dsize(cache) - 1;
}

ilong iring_write(IRING *cache, const void *data, ilong size)
{
	ilong avail = iring_fsize(cache);
	// Writes are cut to the free space and the short count is returned instead of failing; a
	// negative size returns 0.
	if (size > avail) size = avail;
	if (size <= 0) return 0;
	// A null source still advances head, so the bytes count as written with whatever the storage
	// held.
	if (data) {
		const char *src = (const char *)data;
		// The first copy runs to the end of the storage and the rest wraps to index 0: with size
		// 8, head 6 and 4 bytes, 2 go to 6..7, 2 go to 0..1, and head becomes 2.
		ilong first = cache->size - cache->head;
		if (first > size) first = size;
		memcpy(cache->data + cache->head, src, (size_t)first);
		if (size > first) memcpy(cache->data, src + first, (size_t)(size - first));
	}
	cache->head = (cache->head + size) % cache->size;
	return size;
}

ilong iring_peek(const IRING *cache, void *data, ilong size)
{
	ilong held = iring_dsize(cache);
	if (size > held) size = held;
	if (size <= 0) return 0;
	// A null destination only reports how many bytes could be read.
	if (data) {
		char *dst = (char *)data;
		ilong first = cache->size - cache->tail;
		if (first > size) first = size;
		memcpy(dst, cache->data + cache->tail, (size_t)first);
		if (size > first) memcpy(dst + first, cache->data, (size_t)(size - first));
	}
	return size;
}

ilong iring_read(IRING *cache, void *data, ilong size)
{
	ilong count = iring_peek(cache, data, size);
	// Peek has already clamped the count to the held bytes, so tail can never pass head.
	if (count > 0) cache->tail = (cache->tail + count) % cache->size;
	return count;
}

ilong iring_drop(IRING *cache, ilong size)
{
	ilong held = iring_dsize(cache);
	if (size > held) size = held;
	if (size <= 0) return 0;
	cache->tail = (cache->tail + size) % cache->size;
	return size;
}

ilong iring_flat(const IRING *cache, void **pointer)
{
	ilong held = iring_dsize(cache);
	if (held == 0) return 0;
	// Only the run up to the end of the storage is returned; with size 8, tail 6 and 4 held this
	// is 2, and the rest is reached after a drop.
	ilong flat = cache->size - cache->tail;
	if (flat > held) flat = held;
	if (pointer) *pointer = cache->data + cache->tail;
	return flat;
}

ilong iring_put(IRING *cache, ilong pos, const void *data, ilong len)
{
	IASSERT(pos >= 0 && len >= 0);
	ilong end = pos + len;
	// pos counts from tail, and end is clamped to size - 1, the most the ring can hold.
	if (end > cache->size - 1) end = cache->size - 1;
	if (pos >= end) return 0;
	ilong held = iring_dsize(cache);
	// Writing past the held bytes moves head so that the held count becomes end.
	if (held < end) {
		// reserve up to `end`: the bytes in between keep what the buffer held
		cache->head = (cache->head + (end - held)) % cache->size;
	}
	ilong count = end - pos;
	if (data) {
		const char *src = (const char *)data;
		// Offsets from tail are mapped into the storage modulo size.
		ilong start = (cache->tail + pos) % cache->size;
		ilong first = cache->size - start;
		if (first > count) first = count;
		memcpy(cache->data + start, src, (size_t)first);
		if (count > first) memcpy(cache->data, src + first, (size_t)(count - first));
	}
	return count;
}

ilong iring_get(const IRING *cache, ilong pos, void *data, ilong len)
{
	IASSERT(pos >= 0 && len >= 0);
	ilong held = iring_dsize(cache);
	ilong end = pos + len;
	// Reads stay inside the held bytes; a pos at or past them returns 0.
	if (end > held) end = held;
	if (pos >= end) return 0;
	ilong count = end - pos;
	if (data) {
		char *dst = (char *)data;
		ilong start = (cache->tail + pos) % cache->size;
		ilong first = cache->size - start;
		if (first > count) first = count;
		memcpy(dst, cache->data + start, (size_t)first);
		if (count > first) memcpy(dst + first, cache->data, (size_t)(count - first));
	}
	return count;
}

int iring_swap(IRING *cache, void *buffer, ilong size)
{
	ilong held = iring_dsize(cache);
	// The new buffer must be strictly larger than the held bytes, because one byte stays free;
	// otherwise -1 is returned and the ring is unchanged.
	if (held >= size) return -1;
	// The held bytes are copied in order to the start of the new buffer, so afterwards tail is 0
	// and head equals held. The old buffer is not freed here.
	iring_read(cache, buffer, held);
	cache->data = (char *)buffer;
	cache->size = size;
	cache->head = held;
	cache->tail = 0;
	return 0;
}

ilong iring_ptr(const IRING *ring, char **p1, ilong *s1, char **p2, ilong *s2)
{
	ilong held = iring_dsize(ring);
	char *first = ring->data + ring->tail;
	char *second = NULL;
	ilong n1 = held, n2 = 0;
	// The data wraps only when tail + held goes past size: with size 8, tail 6 and 4 held, the
	// first run is 2 bytes and the second is head = 2 bytes from index 0.
	if (ring->tail + held > ring->size) {
		n1 = ring->size - ring->tail;
		second = ring->data;
		n2 = ring->head;
	}
	if (p1) *p1 = first;
	if (s1) *s1 = n1;
	if (p2) *p2 = second;
	if (s2) *s2 = n2;
	return held;
}

//---------------------------------------------------------------------
// Memory stream
//---------------------------------------------------------------------
void ims_init(IMSTREAM *s, IMEMNODE *fnode, ilong low, ilong high)
{
	IASSERT(s);
	// Both marks are clamped to 1024..65536 and then ordered, so arguments given in the wrong
	// order still give lowater <= hiwater.
	ilong l = low < 1024 ? 1024 : (low > 65536 ? 65536 : low);
	ilong h = high < 1024 ? 1024 : (high > 65536 ? 65536 : high);
	s->fixed_pages = fnode;
	ilist_init(&s->head);
	ilist_init(&s->lru);
	s->pos_read = 0;
	s->pos_write = 0;
	s->size = 0;
	s->lrusize = 0;
	s->hiwater = l > h ? l : h;
	s->lowater = l < h ? l : h;
}

static IMSPAGE *ims_page_new(IMSTREAM *s)
{
	IMSPAGE *page;
	// Pool pages have a fixed capacity of node_size minus the header. Heap pages grow with the
	// stream: the bytes held plus the header, kept between lowater and hiwater.
	if (s->fixed_pages) {
		IMEMNODE *pool = s->fixed_pages;
		// a node must hold the page header and at least one byte
		if (pool->node_size <= IMSPAGE_OVERHEAD) return NULL;
		ilong index = imnode_new(pool);
		if (index < 0) return NULL;
		page = (IMSPAGE *)imnode_data(pool, index);
		page->size = (IUINT32)(pool->node_size - IMSPAGE_OVERHEAD);
		// The node index is kept so that ims_page_del can return the page to the pool; heap pages
		// are tagged IMSPAGE_NO_NODE instead.
		page->index = (IUINT32)index;
	} else {
		ilong block = s->size + IMSPAGE_OVERHEAD;
		if (block > s->hiwater) block = s->hiwater;
		if (block < s->lowater) block = s->lowater;
		page = (IMSPAGE *)ikmem_malloc((size_t)block);
		if (page == NULL) return NULL;
		page->size = (IUINT32)(block - IMSPAGE_OVERHEAD);
		page->index = IMSPAGE_NO_NODE;
	}
	ilist_init(&page->head);
	return page;
}

static void ims_page_del(IMSTREAM *s, IMSPAGE *page)
{
	if (page->index != IMSPAGE_NO_NODE) {
		IASSERT(s->fixed_pages);
		imnode_del(s->fixed_pages, (ilong)page->index);
	} else {
		ikmem_free(page);
	}
}

// Appends a spare page to the data list; 0 when no page can be had.
static IMSPAGE *ims_page_take(IMSTREAM *s)
{
	// With no spare pages, up to two are made at once so that one stays spare; if none can be made
	// the call returns null.
	if (ilist_is_empty(&s->lru)) {
		for (int i = 0; i < 2; i++) {
			IMSPAGE *page = ims_page_new(s);
			if (page == NULL) break;
			ilist_add_tail(&page->head, &s->lru);
			s->lrusize++;
		}
		if (ilist_is_empty(&s->lru)) return NULL;
	}
	IMSPAGE *page = ilist_entry(s->lru.next, IMSPAGE, head);
	ilist_del(&page->head);
	s->lrusize--;
	ilist_add_tail(&page->head, &s->head);
	// The page taken becomes the last page, so writing starts again at its offset 0.
	s->pos_write = 0;
	return page;
}

void ims_destroy(IMSTREAM *s)
{
	IASSERT(s);
	// Both the data pages and the spare pages are released.
	ilist_head *lists[2] = {&s->head, &s->lru};
	for (int k = 0; k < 2; k++) {
		while (!ilist_is_empty(lists[k])) {
			IMSPAGE *page = ilist_entry(lists[k]->next, IMSPAGE, head);
			ilist_del(&page->head);
			ims_page_del(s, page);
		}
	}
	s->pos_read = 0;
	s->pos_write = 0;
	s->size = 0;
	s->lrusize = 0;
}

ilong ims_dsize(const IMSTREAM *s)
{
	IASSERT(s);
	return s->size;
}

ilong ims_write(IMSTREAM *s, const void *ptr, ilong size)
{
	IASSERT(s);
	const char *src = (const char *)ptr;
	ilong total = 0;
	while (size > 0) {
		IMSPAGE *page = NULL;
		// Writing continues in the last page until pos_write reaches its capacity.
		if (!ilist_is_empty(&s->head)) {
			page = ilist_entry(s->head.prev, IMSPAGE, head);
			if (s->pos_write >= (ilong)page->size) page = NULL;
		}
		if (page == NULL) {
			page = ims_page_take(s);
			// no page: report the shortfall rather than lose bytes silently
			if (page == NULL) break;
		}
		ilong room = (ilong)page->size - s->pos_write;
		ilong count = size < room ? size : room;
		// A null source still counts the bytes as written, with whatever the page held.
		if (src) {
			memcpy(page->data + s->pos_write, src, (size_t)count);
			src += count;
		}
		s->pos_write += count;
		s->size += count;
		size -= count;
		total += count;
	}
	// The total falls short of the request when no page could be had.
	return total;
}

// Walks the readable bytes from the front: copies them when `ptr` is
// given and consumes them when `consume` is set.
static ilong ims_walk(IMSTREAM *s, void *ptr, ilong size, int consume)
{
	char *dst = (char *)ptr;
	ilong total = 0;
	ilong offset = s->pos_read;
	ilist_head *it = s->head.next;
	while (size > 0 && it != &s->head) {
		IMSPAGE *page = ilist_entry(it, IMSPAGE, head);
		ilist_head *next = it->next;
		// Only the last page is bounded by pos_write; earlier pages are full. The offset starts at
		// pos_read in the first page and is 0 in the pages after it.
		ilong end = (next == &s->head) ? s->pos_write : (ilong)page->size;
		ilong avail = end - offset;
		// This happens when nothing remains after the read offset in the last page.
		if (avail <= 0) break;
		ilong count = size < avail ? size : avail;
		if (dst) {
			memcpy(dst, page->data + offset, (size_t)count);
			dst += count;
		}
		size -= count;
		total += count;
		if (consume) {
			s->size -= count;
			// A page read only in part stays in place with pos_read moved; a page read to its end
			// goes to the spare list.
			if (count < avail) {
				s->pos_read = offset + count;
			} else {
				ilist_del(&page->head);
				ilist_add_tail(&page->head, &s->lru);
				s->lrusize++;
				// Emptied pages join the back of the spare list, so the oldest spares are freed
				// first once there are more than four.
				while (s->lrusize > 4) {
					IMSPAGE *spare = ilist_entry(s->lru.next, IMSPAGE, head);
					ilist_del(&spare->head);
					s->lrusize--;
					ims_page_del(s, spare);
				}
				// With no data page left, pos_write is reset so that the next write takes a new
				// page from offset 0.
				if (ilist_is_empty(&s->head)) s->pos_write = 0;
				s->pos_read = 0;
			}
		}
		offset = 0;
		it = next;
	}
	return total;
}

ilong ims_read(IMSTREAM *s, void *ptr, ilong size)
{
	IASSERT(s && ptr);
	return ims_walk(s, ptr, size, 1);
}

ilong ims_peek(const IMSTREAM *s, void *ptr, ilong size)
{
	IASSERT(s && ptr);
	// The const is cast away, but with consume at 0 no field is changed.
	return ims_walk((IMSTREAM *)s, ptr, size, 0);
}

ilong ims_drop(IMSTREAM *s, ilong size)
{
	IASSERT(s);
	return ims_walk(s, NULL, size, 1);
}

void ims_clear(IMSTREAM *s)
{
	ims_drop(s, ims_dsize(s));
}

ilong ims_flat(const IMSTREAM *s, void **pointer)
{
	IASSERT(s);
	if (pointer) *pointer = NULL;
	if (ilist_is_empty(&s->head)) return 0;
	IMSPAGE *page = ilist_entry(s->head.next, IMSPAGE, head);
	// A single page is bounded by pos_write and a first page with pages after it by its capacity;
	// only that contiguous run is returned.
	ilong end = (s->head.next == s->head.prev) ? s->pos_write : (ilong)page->size;
	ilong avail = end - s->pos_read;
	if (avail <= 0) return 0;
	if (pointer) *pointer = page->data + s->pos_read;
	return avail;
}

//---------------------------------------------------------------------
// Text to integer
//---------------------------------------------------------------------
// Shared scanner: reads sign, base prefix and digits, accumulating in the
// unsigned type whose maximum is `limit`. Returns the flags.
static int istr_scan(const char *nptr, const char **endptr, int ibase,
	IUINT64 limit, IUINT64 *value)
{
	const char *s = nptr;
	int flags = 0;
	IUINT64 acc = 0;

	*value = 0;
	// endptr is set first so that the bad-base return leaves it at the start.
	if (endptr) *endptr = nptr;
	// an unusable base reads nothing rather than stopping the program
	if (!(ibase == 0 || (ibase >= 2 && ibase <= 36))) return -1;

	while (isspace((unsigned char)*s)) s++;
	// A '+' is accepted both before and after the '-', so "+-5" and "-+5" both read as negative.
	if (*s == '+') s++;
	if (*s == '-') {
		flags |= ISTR_NEGATIVE;
		s++;
	}
	if (*s == '+') s++;

	if (ibase == 0) {
		// Base 0 picks the base from a prefix: 0x gives 16, 0b gives 2, a lone leading 0 gives 8
		// (that 0 is read as a digit), anything else gives 10.
		if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
			ibase = 16;
			s += 2;
		} else if (s[0] == '0' && (s[1] == 'b' || s[1] == 'B')) {
			ibase = 2;
			s += 2;
		} else if (s[0] == '0') {
			ibase = 8;
		} else {
			ibase = 10;
		}
	} else if (ibase == 16 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
		s += 2;
	} else if (ibase == 2 && s[0] == '0' && (s[1] == 'b' || s[1] == 'B')) {
		s += 2;
	}

	for (;; s++) {
		int c = (unsigned char)*s;
		int digit;
		if (c >= '0' && c <= '9') digit = c - '0';
		else if (isalpha(c)) digit = (c >= 'a' && c <= 'z') ? c - 'a' + 10 : c - 'A' + 10;
		else break;
		// Letters stand for 10..35 in either case, and the first digit outside the base ends the
		// number.
		if (digit >= ibase) break;
		flags |= ISTR_DIGIT;
		// After an overflow the digits are still skipped so that endptr lands past the whole
		// number, but acc keeps its last value.
		if (flags & ISTR_OVERFLOW) continue;
		// This tests acc * base + digit > limit without overflowing: with a limit of 0xFFFFFFFF in
		// base 10 and acc 429496729, digit 6 gives (4294967295 - 6) / 10 = 429496728, an overflow,
		// while digit 5 fits and gives 4294967295.
		if (acc > (limit - (IUINT64)digit) / (IUINT64)ibase) {
			flags |= ISTR_OVERFLOW;
			// without an end pointer nobody needs to know where it ends
			if (endptr == NULL) break;
			continue;
		}
		acc = acc * (IUINT64)ibase + (IUINT64)digit;
	}

	if (endptr) *endptr = s;
	*value = acc;
	return flags;
}

// Applies the saturation rules; `bits` is 32 or 64.
static IUINT64 istr_result(int flags, IUINT64 value, IUINT64 umax, IUINT64 smin)
{
	// smax is one below the magnitude of smin, so 0x7FFFFFFF for 32 bits.
	IUINT64 smax = smin - 1;
	// A bad base or no digits gives 0.
	if (flags < 0 || (flags & ISTR_DIGIT) == 0) return 0;
	if (flags & ISTR_UNSIGNED) {
		// An unsigned parse of a negative number gives 0 and does not wrap.
		if (flags & ISTR_NEGATIVE) return 0;
		return (flags & ISTR_OVERFLOW) ? umax : value;
	}
	if (flags & ISTR_NEGATIVE) {
		// A negative number may reach the magnitude of smin: "-2147483648" scans to 0x80000000 and
		// is returned as smin; anything larger is clamped to smin.
		if ((flags & ISTR_OVERFLOW) || value > smin) return smin;
		// The value is negated in unsigned arithmetic; callers cast the result to a signed type.
		return (IUINT64)0 - value;
	}
	// A positive signed value of smin or more is clamped to smax.
	if ((flags & ISTR_OVERFLOW) || value >= smin) return smax;
	return value;
}

IUINT32 istrtoxl(const char *nptr, const char **endptr, int ibase, int flags)
{
	IUINT64 value;
	// The scan limit is the unsigned maximum even for signed results; istr_result then applies the
	// signed bounds.
	int state = istr_scan(nptr, endptr, ibase, 0xFFFFFFFFull, &value);
	// Only the ISTR_UNSIGNED bit of the caller's flags is kept, and the -1 error state stays as it
	// is.
	if (state >= 0) state |= (flags & ISTR_UNSIGNED);
	return (IUINT32)istr_result(state, value, 0xFFFFFFFFull, 0x80000000ull);
}

IUINT64 istrtoxll(const char *nptr, const char **endptr, int ibase, int flags)
{
	IUINT64 value;
	int state = istr_scan(nptr, endptr, ibase, ~(IUINT64)0, &value);
	if (state >= 0) state |= (flags & ISTR_UNSIGNED);
	return istr_result(state, value, ~(IUINT64)0, (IUINT64)1 << 63);
}

IINT32 istrtol(const char *nptr, const char **endptr, int ibase)
{
	return (IINT32)istrtoxl(nptr, endptr, ibase, 0);
}

IUINT32 istrtoul(const char *nptr, const char **endptr, int ibase)
{
	return istrtoxl(nptr, endptr, ibase, ISTR_UNSIGNED);
}

IINT64 istrtoll(const char *nptr, const char **endptr, int ibase)
{
	return (IINT64)istrtoxll(nptr, endptr, ibase, 0);
}

IUINT64 istrtoull(const char *nptr, const char **endptr, int ibase)
{
	return istrtoxll(nptr, endptr, ibase, ISTR_UNSIGNED);
}

//---------------------------------------------------------------------
// Integer to text
//---------------------------------------------------------------------
int ixtoa(IUINT64 val, char *buf, int radix, int is_neg)
{
	IASSERT(radix >= 2 && radix <= 36);
	// 64 binary digits fit in this buffer.
	char digits[72];
	int count = 0;
	// The negation in unsigned arithmetic gives the magnitude, and the most negative 64-bit value
	// is still representable this way.
	if (is_neg) val = (IUINT64)0 - val;
	do {
		int d = (int)(val % (IUINT64)radix);
		digits[count++] = (char)(d < 10 ? '0' + d : 'a' + d - 10);
		val /= (IUINT64)radix;
	} while (val != 0);
	// The length does not include the NUL, so a caller needs length + 1 bytes.
	int length = count + (is_neg ? 1 : 0);
	if (buf == NULL) return length;
	char *p = buf;
	if (is_neg) *p++ = '-';
	while (count > 0) *p++ = digits[--count];
	*p = 0;
	return 0;
}

int iltoa(IINT32 val, char *buf, int radix)
{
	// Sign extension through IINT64 makes the negation in ixtoa give the right magnitude, so -5 is
	// written as "-5".
	return ixtoa((IUINT64)(IINT64)val, buf, radix, val < 0);
}

int iultoa(IUINT32 val, char *buf, int radix)
{
	return ixtoa((IUINT64)val, buf, radix, 0);
}

int illtoa(IINT64 val, char *buf, int radix)
{
	return ixtoa((IUINT64)val, buf, radix, val < 0);
}

int iulltoa(IUINT64 val, char *buf, int radix)
{
	return ixtoa(val, buf, radix, 0);
}

//---------------------------------------------------------------------
// C-string helpers
//---------------------------------------------------------------------
char *istrcasestr(const char *s1, const char *s2)
{
	// An empty needle or a null argument returns s1.
	if (s1 == NULL || s2 == NULL || s2[0] == 0) return (char *)s1;
	for (const char *p = s1; *p; p++) {
		const char *a = p, *b = s2;
		while (*a && *b && tolower((unsigned char)*a) == tolower((unsigned char)*b)) {
			a++;
			b++;
		}
		if (*b == 0) return (char *)p;
		// Once the haystack runs out in the middle of a match, no later start can match either.
		if (*a == 0) break;
	}
	return NULL;
}

int istrncasecmp(const char *s1, const char *s2, size_t num)
{
	// A null string or a zero length compares as equal.
	if (s1 == NULL || s2 == NULL || num == 0) return 0;
	for (size_t i = 0; i < num; i++) {
		int a = s1[i], b = s2[i];
		if (a >= 'a' && a <= 'z') a -= 'a' - 'A';
		if (b >= 'a' && b <= 'z') b -= 'a' - 'A';
		// Only ASCII letters are upper-cased; the result is the difference of the two bytes taken
		// as signed chars.
		if (a != b) return (int)(signed char)a - (int)(signed char)b;
	}
	return 0;
}

char *istrsep(char **stringp, const char *delim)
{
	char *start = *stringp;
	if (start == NULL) return NULL;
	// The first delimiter is overwritten with a NUL and *stringp moves past it. With no delimiter
	// *stringp becomes null, so the next call returns null. Adjacent delimiters give empty tokens.
	char *p = start + strcspn(start, delim);
	if (*p) {
		*p = 0;
		*stringp = p + 1;
	} else {
		*stringp = NULL;
	}
	return start;
}

char *istrstrip(char *ptr, const char *delim)
{
	IASSERT(ptr && delim);
	size_t length = strlen(ptr);
	size_t start = 0;
	while (start < length && strchr(delim, ptr[start]) != NULL) start++;
	while (length > start && strchr(delim, ptr[length - 1]) != NULL) length--;
	// memmove is used because the kept text moves into a range that overlaps it.
	if (start > 0) memmove(ptr, ptr + start, length - start);
	ptr[length - start] = 0;
	return ptr;
}

static const char istr_hex_upper[] = "0123456789ABCDEF";

ilong istrsave(const char *src, ilong size, char *out)
{
	// A negative size means the whole C string.
	if (size < 0) size = (ilong)strlen(src);
	ilong count = 0;
	for (ilong i = 0; i < size; i++) {
		unsigned char c = (unsigned char)src[i];
		char esc = 0;
		// CR, LF, tab and backslash get backslash escapes and a quote is doubled; other bytes
		// below 32 become a backslash, x and two upper-case hex digits, so byte 1 is written as
		// four characters.
		switch (c) {
		case '\r': esc = 'r'; break;
		case '\n': esc = 'n'; break;
		case '\t': esc = 't'; break;
		case '"': esc = '"'; break;
		case '\\': esc = '\\'; break;
		default: break;
		}
		if (esc) {
			if (out) {
				// the quote is doubled; the others get a backslash
				out[count] = (c == '"') ? '"' : '\\';
				out[count + 1] = esc;
			}
			count += 2;
		} else if (c < 32) {
			if (out) {
				out[count] = '\\';
				out[count + 1] = 'x';
				out[count + 2] = istr_hex_upper[c >> 4];
				out[count + 3] = istr_hex_upper[c & 15];
			}
			count += 4;
		} else {
			if (out) out[count] = (char)c;
			count++;
		}
	}
	// With no output buffer the count plus 3 is returned; otherwise a NUL is written and the
	// count, without it, is returned.
	if (out == NULL) return count + 3;
	out[count] = 0;
	return count;
}

static int istr_hex_value(int c)
{
	if (c >= '0' && c <= '9') return c - '0';
	if (c >= 'a' && c <= 'f') return c - 'a' + 10;
	if (c >= 'A' && c <= 'F') return c - 'A' + 10;
	return -1;
}

ilong istrload(const char *src, ilong size, char *out)
{
	if (size < 0) size = (ilong)strlen(src);
	// size + 1 bounds the output, because every output byte consumes at least one input byte.
	if (out == NULL) return size + 1;
	ilong count = 0;
	ilong i = 0;
	while (i < size) {
		char c = src[i];
		// A backslash as the last byte is copied as it is.
		if (c == '\\' && i + 1 < size) {
			char n = src[i + 1];
			char value = 0;
			int simple = 1;
			switch (n) {
			case '"': value = '"'; break;
			case '\'': value = '\''; break;
			// A backslash followed by 0 produces a NUL inside the output, and that byte is
			// included in the count.
			case '0': value = 0; break;
			case '\\': value = '\\'; break;
			case 'n': value = '\n'; break;
			case 'r': value = '\r'; break;
			case 't': value = '\t'; break;
			default: simple = 0; break;
			}
			if (simple) {
				out[count++] = value;
				i += 2;
				continue;
			}
			// The hex escape needs two more bytes, and a byte that is not a hex digit counts as 0,
			// so "\x4g" gives 0x40.
			if ((n == 'x' || n == 'X') && i + 3 < size) {
				int hi = istr_hex_value((unsigned char)src[i + 2]);
				int lo = istr_hex_value((unsigned char)src[i + 3]);
				int byte = (hi < 0 ? 0 : hi) * 16 + (lo < 0 ? 0 : lo);
				out[count++] = (char)byte;
				i += 4;
				continue;
			}
			// For an unknown escape the backslash is kept and the byte after it is handled by the
			// next iteration.
			out[count++] = c;
			i++;
			continue;
		}
		// A doubled quote turns back into one quote, the inverse of istrsave.
		if (c == '"' && i + 1 < size && src[i + 1] == '"') {
			out[count++] = '"';
			i += 2;
			continue;
		}
		out[count++] = c;
		i++;
	}
	out[count] = 0;
	return count;
}
