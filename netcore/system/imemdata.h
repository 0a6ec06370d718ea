// imemdata: the ring buffer, the paged memory stream, number/text
// conversion and C-string helpers.
#ifndef NETCORE_SYSTEM_IMEMDATA_H
#define NETCORE_SYSTEM_IMEMDATA_H

#include "system/imembase.h"

//---------------------------------------------------------------------
// Ring buffer over a caller's buffer; one byte always stays free so
// that head == tail means empty.
//---------------------------------------------------------------------
struct IRING {
	char *data;
	ilong size;
	ilong head;          // write index
	ilong tail;          // read index
};

void iring_init(IRING *cache, void *buffer, ilong size);
ilong iring_dsize(const IRING *cache);
ilong iring_fsize(const IRING *cache);
ilong iring_write(IRING *cache, const void *data, ilong size);
ilong iring_peek(const IRING *cache, void *data, ilong size);
ilong iring_read(IRING *cache, void *data, ilong size);
ilong iring_drop(IRING *cache, ilong size);
ilong iring_flat(const IRING *cache, void **pointer);
ilong iring_put(IRING *cache, ilong pos, const void *data, ilong len);
ilong iring_get(const IRING *cache, ilong pos, void *data, ilong len);
int iring_swap(IRING *cache, void *buffer, ilong size);
ilong iring_ptr(const IRING *ring, char **p1, ilong *s1, char **p2, ilong *s2);

//---------------------------------------------------------------------
// Memory stream: an unbounded FIFO of bytes kept in pages
//---------------------------------------------------------------------
struct IMSPAGE {
	ilist_head head;
	IUINT32 size;        // data capacity in bytes
	IUINT32 index;       // node index in the pool, IMSPAGE_NO_NODE otherwise
	unsigned char data[1];
};

#define IMSPAGE_NO_NODE 0xFFFFFFFFu
// bytes a page spends before its data: a block of B bytes holds B - this
#define IMSPAGE_OVERHEAD ((ilong)offsetof(IMSPAGE, data))

struct IMSTREAM {
	IMEMNODE *fixed_pages;   // pool supplying every page, or null
	ilist_head head;         // pages holding data, oldest first
	ilist_head lru;          // spare pages
	ilong pos_read;          // read offset in the first page
	ilong pos_write;         // write offset in the last page
	ilong size;              // bytes held
	ilong lrusize;           // spare pages
	ilong hiwater;
	ilong lowater;
};

void ims_init(IMSTREAM *s, IMEMNODE *fnode, ilong low, ilong high);
void ims_destroy(IMSTREAM *s);
ilong ims_dsize(const IMSTREAM *s);
ilong ims_write(IMSTREAM *s, const void *ptr, ilong size);
ilong ims_read(IMSTREAM *s, void *ptr, ilong size);
ilong ims_peek(const IMSTREAM *s, void *ptr, ilong size);
ilong ims_drop(IMSTREAM *s, ilong size);
void ims_clear(IMSTREAM *s);
ilong ims_flat(const IMSTREAM *s, void **pointer);

//---------------------------------------------------------------------
// Text to integer: bases 0 and 2..36, saturating
//---------------------------------------------------------------------
#define ISTR_NEGATIVE 1
#define ISTR_DIGIT    2
#define ISTR_OVERFLOW 4
#define ISTR_UNSIGNED 8

IUINT32 istrtoxl(const char *nptr, const char **endptr, int ibase, int flags);
IUINT64 istrtoxll(const char *nptr, const char **endptr, int ibase, int flags);

IINT32 istrtol(const char *nptr, const char **endptr, int ibase);
IUINT32 istrtoul(const char *nptr, const char **endptr, int ibase);
IINT64 istrtoll(const char *nptr, const char **endptr, int ibase);
IUINT64 istrtoull(const char *nptr, const char **endptr, int ibase);

//---------------------------------------------------------------------
// Integer to text: with a null buffer they return the length needed
// (without the NUL), otherwise they write and return 0.
//---------------------------------------------------------------------
int ixtoa(IUINT64 val, char *buf, int radix, int is_neg);
int iltoa(IINT32 val, char *buf, int radix);
int iultoa(IUINT32 val, char *buf, int radix);
int illtoa(IINT64 val, char *buf, int radix);
int iulltoa(IUINT64 val, char *buf, int radix);

//---------------------------------------------------------------------
// C-string helpers
//---------------------------------------------------------------------
char *istrcasestr(const char *s1, const char *s2);
int istrncasecmp(const char *s1, const char *s2, size_t num);
char *istrsep(char **stringp, const char *delim);
char *istrstrip(char *ptr, const char *delim);

// quoted-text escaping and its inverse; a size below 0 means strlen(src)
ilong istrsave(const char *src, ilong size, char *out);
ilong istrload(const char *src, ilong size, char *out);

#endif
