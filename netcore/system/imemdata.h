// imemdata: the ring buffer, the paged memory stream, number/text
// conversion, C-string helpers, tagged values, string lists, the
// dictionary, text codecs and the bare RC4 box.
#ifndef NETCORE_SYSTEM_IMEMDATA_H
#define NETCORE_SYSTEM_IMEMDATA_H

#include "system/imembase.h"

#include <string.h>

//---------------------------------------------------------------------
// Ring buffer over a caller's buffer; one byte always stays free so
// that head == tail means empty.
//---------------------------------------------------------------------
struct IRING {
	char *data;
	ilong size;
	ilong head;  // write index
	ilong tail;  // read index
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
	IUINT32 size;   // data capacity in bytes
	IUINT32 index;  // node index in the pool, IMSPAGE_NO_NODE otherwise
	unsigned char data[1];
};

#define IMSPAGE_NO_NODE 0xFFFFFFFFu
// bytes a page spends before its data: a block of B bytes holds B - this
#define IMSPAGE_OVERHEAD ((ilong)offsetof(IMSPAGE, data))

struct IMSTREAM {
	IMEMNODE *fixed_pages;  // pool supplying every page, or null
	ilist_head head;        // pages holding data, oldest first
	ilist_head lru;         // spare pages
	ilong pos_read;         // read offset in the first page
	ilong pos_write;        // write offset in the last page
	ilong size;             // bytes held
	ilong lrusize;          // spare pages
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

//---------------------------------------------------------------------
// Tagged values: integer, float, pointer or byte string. A short string
// lives inside `param`; a longer one in a power-of-two block.
//---------------------------------------------------------------------
#define ITYPE_NONE  0
#define ITYPE_INT   1
#define ITYPE_FLOAT 2
#define ITYPE_STR   3
#define ITYPE_PTR   4

struct IVALUE {
	union {
		void *p;
		ilong l;
		int i;
		char c;
		float f;
	} tu;  // for a string: the address of its characters
	IINT16 type;
	IINT16 rehash;  // non-zero while `hash` holds the string's hash
	iulong hash;
	iulong size;  // string length, a NUL always follows
	ilong ref;    // the owner's word; copies keep the destination's
	ilong param;  // in-place characters, or the block size
};

typedef IVALUE ivalue_t;

// bytes a string may use (NUL included) before it needs a block
#define IT_INPLACE ((iulong)sizeof(ilong))

#define it_type(v)    ((v)->type)
#define it_size(v)    ((v)->size)
#define it_ptr(v)     ((v)->tu.p)
#define it_str(v)     ((char *)((v)->tu.p))
#define it_int(v)     ((v)->tu.l)
#define it_flt(v)     ((v)->tu.f)
#define it_ref(v)     ((v)->ref)
#define it_inplace(v) ((v)->tu.p == (void *)&(v)->param)

// A string value that owns a block: not in place and not borrowed.
static inline int it_hasblock(const IVALUE *v)
{
	return v->type == ITYPE_STR && v->tu.p != (const void *)&v->param && v->param > 0;
}

static inline void it_init(IVALUE *v, int tt)
{
	v->tu.l = 0;
	v->type = (IINT16)tt;
	v->rehash = 0;
	v->hash = 0;
	v->size = 0;
	v->ref = 0;
	v->param = 0;
	if (tt == ITYPE_STR) v->tu.p = &v->param;
}

static inline void it_destroy(IVALUE *v)
{
	if (it_hasblock(v)) ikmem_free(v->tu.p);
	v->tu.l = 0;
	v->type = ITYPE_NONE;
	v->rehash = 0;
	v->size = 0;
	v->param = 0;
}

// String hash over the bytes, taken as signed; every step is mod 2^32.
static inline IUINT32 it_strhash(const char *text, iulong size)
{
	IUINT32 h = (IUINT32)size;
	iulong step = (size >> 5) + 1;
	for (iulong l = size; l >= step; l -= step) {
		h = h ^ ((h << 5) + (h >> 2) + (IUINT32)(IINT32)(signed char)text[l - 1]);
	}
	return h;
}

int it_sresize(IVALUE *v, iulong size);

static inline void it_init_int(IVALUE *v, ilong l)
{
	it_init(v, ITYPE_INT);
	v->tu.l = l;
}

static inline void it_init_ptr(IVALUE *v, void *p)
{
	it_init(v, ITYPE_PTR);
	v->tu.p = p;
}

// A string value over characters it does not own: never resize or
// destroy it.
static inline void it_strref(IVALUE *v, const char *text, ilong size)
{
	it_init(v, ITYPE_NONE);
	v->type = ITYPE_STR;
	v->tu.p = (void *)text;
	v->size = (iulong)(size < 0 ? (ilong)strlen(text) : size);
}

// Copies `src` into `dst`, keeping `dst`'s ref.
void it_cpy(IVALUE *dst, const IVALUE *src);

// Equality as the dictionary sees it: 0 when equal, 1 otherwise.
int it_cmp(const IVALUE *a, const IVALUE *b);

void it_strcpyc(IVALUE *v, const char *text, ilong size);
void it_strcat(IVALUE *v, const IVALUE *src);
void it_strcatc(IVALUE *v, const char *text, ilong size);
void it_strcatc2(IVALUE *v, const char *text);

// Computes and caches the hash; non-strings hash to their word.
static inline iulong it_hashstr(IVALUE *v)
{
	if (v->type == ITYPE_STR) {
		v->hash = (iulong)it_strhash(it_str(v), v->size);
	} else {
		v->hash = (iulong)v->tu.l;
	}
	v->rehash = 1;
	return v->hash;
}

//---------------------------------------------------------------------
// String operations. Indexes below 0 count from the end, then clamp
// at 0.
//---------------------------------------------------------------------
IVALUE *it_strsub(const IVALUE *src, IVALUE *dst, ilong start, ilong endup);

int it_strcmpx(const IVALUE *src, const IVALUE *str, ilong start, int incase);
int it_strcmp(const IVALUE *src, const IVALUE *str, ilong start);
int it_stricmp(const IVALUE *src, const IVALUE *str, ilong start);
int it_strcmpc(const IVALUE *src, const char *text, ilong start);
int it_stricmpc(const IVALUE *src, const char *text, ilong start);

ilong it_strfindx(const IVALUE *src, const IVALUE *str, ilong start, ilong endup,
	int incase, int reverse);
ilong it_strfind(const IVALUE *src, const IVALUE *str, ilong start, ilong endup);
ilong it_strfindi(const IVALUE *src, const IVALUE *str, ilong start, ilong endup);
ilong it_strfindr(const IVALUE *src, const IVALUE *str, ilong start, ilong endup);
ilong it_strfindri(const IVALUE *src, const IVALUE *str, ilong start, ilong endup);
ilong it_strfind2(const IVALUE *src, const IVALUE *str, ilong start);
ilong it_strfindi2(const IVALUE *src, const IVALUE *str, ilong start);
ilong it_strfindc(const IVALUE *src, const char *text, ilong start, ilong endup);
ilong it_strfindic(const IVALUE *src, const char *text, ilong start, ilong endup);
ilong it_strfindc2(const IVALUE *src, const char *text, ilong start);
ilong it_strfindic2(const IVALUE *src, const char *text, ilong start);

// Tokenizer over a set of separator bytes; 0 for a piece, -3 past the end.
int it_strsep(const IVALUE *src, ilong *pos, IVALUE *dst, const IVALUE *sep);
int it_strsepc(const IVALUE *src, ilong *pos, IVALUE *dst, const char *sep);

IVALUE *it_strstrip(IVALUE *str, const IVALUE *delim);
IVALUE *it_strstripc(IVALUE *str, const char *delim);

// non-zero `change`: to lower case; zero: to upper case
IVALUE *it_strcase(IVALUE *src, int change);

IVALUE *it_strappendl(IVALUE *src, ilong val, int radix);
IVALUE *it_strappendul(IVALUE *src, iulong val, int radix);
IVALUE *it_strsetl(IVALUE *src, ilong val, int radix);
IVALUE *it_strsetul(IVALUE *src, iulong val, int radix);

IVALUE *it_strljust(IVALUE *src, iulong width, char fill);
IVALUE *it_strrjust(IVALUE *src, iulong width, char fill);
IVALUE *it_strmiddle(IVALUE *src, iulong width, char fill);

// `count` < 0 replaces every occurrence; an empty `old` replaces nothing.
IVALUE *it_replace(const IVALUE *src, IVALUE *out, const IVALUE *old,
	const IVALUE *news, ilong count);

//---------------------------------------------------------------------
// String lists and their CSV row form
//---------------------------------------------------------------------
struct ISTRINGLIST {
	IVECTOR *vector;  // one IVALUE pointer per element
	IVALUE **values;  // the vector's data
	IVALUE none;
	ilong count;
};

typedef ISTRINGLIST istring_list_t;

ISTRINGLIST *istring_list_new(void);
void istring_list_delete(ISTRINGLIST *strings);

// A position below 0 stands for count + 1 + pos (-1: after the last).
int istring_list_insert(ISTRINGLIST *strings, ilong pos, const IVALUE *value);
int istring_list_insertc(ISTRINGLIST *strings, ilong pos, const char *value, ilong size);
int istring_list_push_back(ISTRINGLIST *strings, const IVALUE *value);
int istring_list_push_backc(ISTRINGLIST *strings, const char *value, ilong size);
void istring_list_remove(ISTRINGLIST *strings, ilong pos);
void istring_list_clear(ISTRINGLIST *strings);

int istring_list_csv_encode(const ISTRINGLIST *strings, IVALUE *csvrow);
ISTRINGLIST *istring_list_csv_decode(const char *csvrow, ilong size);

ISTRINGLIST *istring_list_split(const char *text, ilong len, const char *seps, ilong seplen);
int istring_list_join(const ISTRINGLIST *strings, const char *str, ilong size, IVALUE *output);

// One field of a NUL-terminated CSV row starting at *next; null when the
// row is finished.
const char *istrcsvtok(const char *text, ilong *next, ilong *size);

//---------------------------------------------------------------------
// Dictionary of values to values
//---------------------------------------------------------------------
struct IDICTENTRY {
	IVALUE key;
	IVALUE val;
	ilist_head queue;  // link in the bucket's list
	ilong pos;         // node index, -1 once deleted
	ilong sid;         // serial number, -1 once deleted
};

typedef IDICTENTRY idictentry_t;

struct IDICTBUCKET {
	ilist_head head;
	ilong count;
};

#define IDICT_LRU_SIZE 16

struct IDICTIONARY {
	IDICTBUCKET *table;  // held in `vect`
	IMEMNODE nodes;
	IVECTOR vect;
	int shift;
	iulong mask;
	ilong size;
	ilong inc;
	ilong length;
	IDICTENTRY *lru[IDICT_LRU_SIZE];
};

typedef IDICTIONARY idict_t;

IDICTIONARY *idict_create(void);
void idict_delete(IDICTIONARY *dict);

IVALUE *idict_search(IDICTIONARY *dict, const IVALUE *key, ilong *pos);
ilong idict_add(IDICTIONARY *dict, const IVALUE *key, const IVALUE *val);
ilong idict_update(IDICTIONARY *dict, const IVALUE *key, const IVALUE *val);
int idict_del(IDICTIONARY *dict, const IVALUE *key);

IVALUE *idict_pos_get_key(IDICTIONARY *dict, ilong pos);
IVALUE *idict_pos_get_val(IDICTIONARY *dict, ilong pos);
ilong idict_pos_get_sid(IDICTIONARY *dict, ilong pos);
void idict_pos_update(IDICTIONARY *dict, ilong pos, const IVALUE *val);
void idict_pos_delete(IDICTIONARY *dict, ilong pos);
ilong idict_pos_head(IDICTIONARY *dict);
ilong idict_pos_next(IDICTIONARY *dict, ilong pos);
void idict_clear(IDICTIONARY *dict);

// Typed forms: s string (size below 0: its C length), i integer, p pointer.
int idict_search_ss(IDICTIONARY *dict, const char *key, ilong keysize, char **val, ilong *valsize);
int idict_search_is(IDICTIONARY *dict, ilong key, char **val, ilong *valsize);
int idict_search_si(IDICTIONARY *dict, const char *key, ilong keysize, ilong *val);
int idict_search_ii(IDICTIONARY *dict, ilong key, ilong *val);
int idict_search_sp(IDICTIONARY *dict, const char *key, ilong keysize, void **ptr);
int idict_search_ip(IDICTIONARY *dict, ilong key, void **ptr);

ilong idict_add_ss(IDICTIONARY *dict, const char *key, ilong keysize, const char *val, ilong valsize);
ilong idict_add_is(IDICTIONARY *dict, ilong key, const char *val, ilong valsize);
ilong idict_add_si(IDICTIONARY *dict, const char *key, ilong keysize, ilong val);
ilong idict_add_ii(IDICTIONARY *dict, ilong key, ilong val);
ilong idict_add_sp(IDICTIONARY *dict, const char *key, ilong keysize, void *ptr);
ilong idict_add_ip(IDICTIONARY *dict, ilong key, void *ptr);

ilong idict_update_ss(IDICTIONARY *dict, const char *key, ilong keysize, const char *val, ilong valsize);
ilong idict_update_is(IDICTIONARY *dict, ilong key, const char *val, ilong valsize);
ilong idict_update_si(IDICTIONARY *dict, const char *key, ilong keysize, ilong val);
ilong idict_update_ii(IDICTIONARY *dict, ilong key, ilong val);
ilong idict_update_sp(IDICTIONARY *dict, const char *key, ilong keysize, void *ptr);
ilong idict_update_ip(IDICTIONARY *dict, ilong key, void *ptr);

int idict_del_s(IDICTIONARY *dict, const char *key, ilong keysize);
int idict_del_i(IDICTIONARY *dict, ilong key);

//---------------------------------------------------------------------
// Binary-to-text codecs (RFC 4648). With a null source or destination
// each returns the buffer size the caller must provide. This Base64 is
// the standard alphabet with "/"; the engine's own variant is separate.
//---------------------------------------------------------------------
ilong ibase64_encode(const void *src, ilong size, char *dst);
ilong ibase64_decode(const char *src, ilong size, void *dst);
ilong ibase32_encode(const void *src, ilong size, char *dst);
ilong ibase32_decode(const char *src, ilong size, void *dst);
ilong ibase16_encode(const void *src, ilong size, char *dst);
ilong ibase16_decode(const char *src, ilong size, void *dst);

//---------------------------------------------------------------------
// RC4 on a bare 256-byte box and two indexes; negative indexes mean no
// key, and the bytes pass through unchanged.
//---------------------------------------------------------------------
void icrypt_rc4_init(unsigned char *box, int *x, int *y, const unsigned char *key, ilong keylen);
void icrypt_rc4_crypt(unsigned char *box, int *x, int *y, const unsigned char *src,
	unsigned char *dst, ilong size);

#endif
