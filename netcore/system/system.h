// system: the class layer over the toolkit. Byte arrays and wire records,
// errors, locks, threads, select waits, addresses, queues and timing helpers.
#ifndef NETCORE_SYSTEM_SYSTEM_H
#define NETCORE_SYSTEM_SYSTEM_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <exception>
#include <list>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "system/imembase.h"
#include "system/imemdata.h"
#include "system/inetbase.h"
#include "system/isecure.h"

namespace System {

//---------------------------------------------------------------------
// ByteError: a reader ran out of data or met a record it cannot take
//---------------------------------------------------------------------
class ByteError : public std::logic_error {
public:
	explicit ByteError(const char *what) : std::logic_error(what) {}
	explicit ByteError(const std::string &what) : std::logic_error(what) {}
};


//---------------------------------------------------------------------
// ByteArray: growable byte buffer with one cursor for writing and reading
//---------------------------------------------------------------------
class ByteArray {
public:
	enum Endian { LittleEndian = 0, BigEndian = 1 };
	enum Operator { REWIND = 0, ENDING = 1, TRUNCATE = 2, CLEAR = 3 };

	// A declared text length may run past the bytes present (the reader
	// pads with zeros), but never by more than this: one datagram must not
	// be able to make a reader allocate gigabytes.
	static const int MaxTextOverrun = 1024 * 1024;

	virtual ~ByteArray() {}

	ByteArray() : _pos(0), _size(0), _endian(LittleEndian) {}

	ByteArray(const void *ptr, int size) : _pos(0), _size(0), _endian(LittleEndian) {
		assign(ptr, size);
	}

	ByteArray(const std::string &text) : _pos(0), _size(0), _endian(LittleEndian) {
		assign(text.data(), (int)text.size());
	}

	ByteArray(const std::vector<uint8_t> &bytes) : _pos(0), _size(0), _endian(LittleEndian) {
		assign(bytes.data(), (int)bytes.size());
	}

	ByteArray(const ByteArray &src) :
		_pos(src._pos), _size(src._size), _endian(src._endian), _data(src._data) {}

	ByteArray(ByteArray &&src) noexcept :
		_pos(src._pos), _size(src._size), _endian(src._endian), _data(std::move(src._data)) {
		src._pos = 0;
		src._size = 0;
		src._data.clear();
	}

	ByteArray &operator=(const ByteArray &src) {
		if (this != &src) {
			_pos = src._pos;
			_size = src._size;
			_endian = src._endian;
			_data = src._data;
		}
		return *this;
	}

	ByteArray &operator=(ByteArray &&src) noexcept {
		if (this != &src) {
			_pos = src._pos;
			_size = src._size;
			_endian = src._endian;
			_data = std::move(src._data);
			src._pos = 0;
			src._size = 0;
			src._data.clear();
		}
		return *this;
	}

	ByteArray &operator=(const std::string &text) {
		assign(text.data(), (int)text.size());
		return *this;
	}

	ByteArray &operator=(const std::vector<uint8_t> &bytes) {
		assign(bytes.data(), (int)bytes.size());
		return *this;
	}

	ByteArray &operator=(const char *text) {
		assign(text, text ? (int)strlen(text) : 0);
		return *this;
	}

public:
	// access and shape
	uint8_t &operator[](int index) { return _data[index]; }
	const uint8_t &operator[](int index) const { return _data[index]; }

	int position() const { return _pos; }
	void position(int pos) { IASSERT(pos >= 0); _pos = pos; }
	int size() const { return _size; }
	int remain() const { return (_pos < _size) ? (_size - _pos) : 0; }

	uint8_t *data() { return _data.data(); }
	const uint8_t *data() const { return _data.data(); }

	void resize(int size) {
		if (size < 0) size = 0;
		grow(size);
		_size = size;
	}

	// Storage capacity only; the size stays.
	void reserve(int size) {
		if (size > 0) _data.reserve(size);
	}

	// Throws unless at least n bytes remain to be read.
	void require(int n) const {
		if (remain() < n) throw ByteError("ByteArray: require more data");
	}

	// Makes room for a write of n bytes at the position.
	void fit(int n) {
		if (n < 0) n = 0;
		int need = _pos + n;
		if (_size < need) {
			grow(need);
			_size = need;
		}
	}

	// Drops everything after the position.
	void truncate() {
		if (_pos < _size) _size = _pos;
	}

	void clear() { _pos = 0; _size = 0; }

	Endian endian() const { return _endian; }
	void endian(Endian e) { _endian = e; }

	// origin 0: from the start, 1: from the position, 2: from the end.
	void seek(int offset, int origin) {
		int base = (origin == 1) ? _pos : ((origin == 2) ? _size : 0);
		long long pos = (long long)base + offset;
		_pos = (pos < 0) ? 0 : (int)pos;
	}

	void rewind() { _pos = 0; }
	void advance(int n) { seek(n, 1); }

public:
	// raw bytes
	int write(const void *ptr, int n) {
		if (n <= 0) return 0;
		fit(n);
		if (ptr) memcpy(&_data[_pos], ptr, n);
		_pos += n;
		return n;
	}

	int read(void *ptr, int n) {
		if (n <= 0) return 0;
		peek(ptr, n);
		_pos += n;
		return n;
	}

	int peek(void *ptr, int n) const {
		if (n <= 0) return 0;
		require(n);
		if (ptr) memcpy(ptr, &_data[_pos], n);
		return n;
	}

	// Inserts n bytes at the position, moving what follows up.
	int insert(const void *ptr, int n) {
		if (n <= 0) return 0;
		if (_pos >= _size) return write(ptr, n);
		int tail = _size - _pos;
		resize(_size + n);
		memmove(&_data[_pos + n], &_data[_pos], tail);
		if (ptr) memcpy(&_data[_pos], ptr, n);
		else memset(&_data[_pos], 0, n);
		_pos += n;
		return n;
	}

	// Removes up to n bytes at the position, moving what follows down.
	int erase(int n) {
		int avail = remain();
		if (n > avail) n = avail;
		if (n <= 0) return 0;
		memmove(&_data[_pos], &_data[_pos + n], _size - _pos - n);
		_size -= n;
		return n;
	}

	// Appends at the end without moving the position.
	int push(const void *ptr, int n) {
		if (n <= 0) return 0;
		int saved = _pos;
		_pos = _size;
		write(ptr, n);
		_pos = saved;
		return n;
	}

	// Takes n bytes off the end; throws when the array holds fewer.
	int pop(void *ptr, int n) {
		if (n <= 0) return 0;
		if (_size < n) throw ByteError("ByteArray: require more data");
		_size -= n;
		if (ptr) memcpy(ptr, &_data[_size], n);
		if (_pos > _size) _pos = _size;
		return n;
	}

	int repeat(uint8_t value, int count) {
		if (count <= 0) return 0;
		fit(count);
		memset(&_data[_pos], value, count);
		_pos += count;
		return count;
	}

	void fill(uint8_t value) {
		if (_size > 0) memset(&_data[0], value, _size);
	}

	int write(const std::string &text) { return write(text.data(), (int)text.size()); }
	int write(const char *text) { return text ? write(text, (int)strlen(text)) : 0; }

	int read(std::string &text, int n) {
		if (n <= 0) { text.clear(); return 0; }
		require(n);
		text.assign((const char *)&_data[_pos], n);
		_pos += n;
		return n;
	}

public:
	// typed values in the array's byte order
	void write_uint8(uint8_t x) { write_uint(x, 1); }
	void write_uint16(uint16_t x) { write_uint(x, 2); }
	void write_uint32(uint32_t x) { write_uint(x, 4); }
	void write_uint64(uint64_t x) { write_uint(x, 8); }
	void write_int8(int8_t x) { write_uint((uint8_t)x, 1); }
	void write_int16(int16_t x) { write_uint((uint16_t)x, 2); }
	void write_int32(int32_t x) { write_uint((uint32_t)x, 4); }
	void write_int64(int64_t x) { write_uint((uint64_t)x, 8); }

	uint8_t read_uint8() { return (uint8_t)read_uint(1); }
	uint16_t read_uint16() { return (uint16_t)read_uint(2); }
	uint32_t read_uint32() { return (uint32_t)read_uint(4); }
	uint64_t read_uint64() { return read_uint(8); }
	int8_t read_int8() { return (int8_t)read_uint(1); }
	int16_t read_int16() { return (int16_t)read_uint(2); }
	int32_t read_int32() { return (int32_t)read_uint(4); }
	int64_t read_int64() { return (int64_t)read_uint(8); }

	uint8_t peek_uint8() const { return (uint8_t)peek_uint(1); }
	uint16_t peek_uint16() const { return (uint16_t)peek_uint(2); }
	uint32_t peek_uint32() const { return (uint32_t)peek_uint(4); }
	uint64_t peek_uint64() const { return peek_uint(8); }
	int8_t peek_int8() const { return (int8_t)peek_uint(1); }
	int16_t peek_int16() const { return (int16_t)peek_uint(2); }
	int32_t peek_int32() const { return (int32_t)peek_uint(4); }
	int64_t peek_int64() const { return (int64_t)peek_uint(8); }

	// bool: one byte, 0 or 1; float and double: their IEEE 754 bits
	void write_bool(bool x) { write_uint(x ? 1 : 0, 1); }
	bool read_bool() { return read_uint(1) != 0; }

	void write_float(float x) {
		uint32_t bits;
		memcpy(&bits, &x, 4);
		write_uint(bits, 4);
	}

	float read_float() {
		uint32_t bits = (uint32_t)read_uint(4);
		float x;
		memcpy(&x, &bits, 4);
		return x;
	}

	void write_double(double x) {
		uint64_t bits;
		memcpy(&bits, &x, 8);
		write_uint(bits, 8);
	}

	double read_double() {
		uint64_t bits = read_uint(8);
		double x;
		memcpy(&x, &bits, 8);
		return x;
	}

	// text: u32 length in the array's order, then the bytes, no terminator
	void write_string(const std::string &text) {
		write_uint32((uint32_t)text.size());
		write(text.data(), (int)text.size());
	}

	void write_string(const char *text) {
		uint32_t size = text ? (uint32_t)strlen(text) : 0;
		write_uint32(size);
		write(text, (int)size);
	}

	// A declared length past the end yields the bytes present followed by
	// zeros and moves the position past the end (so the next fixed-width
	// read throws); a claim that overruns by more than MaxTextOverrun is
	// refused outright and leaves the position where it was.
	std::string read_string() {
		int start = _pos;
		uint32_t size = read_uint32();
		uint32_t avail = (uint32_t)remain();
		if (size > avail && size - avail > (uint32_t)MaxTextOverrun) {
			_pos = start;
			throw ByteError("ByteArray: require more data");
		}
		std::string text(size, '\0');
		uint32_t take = (size < avail) ? size : avail;
		if (take > 0) {
			memcpy(&text[0], &_data[_pos], take);
			_pos += (int)size;
		}
		return text;
	}

	void read_string(std::string &text) { text = read_string(); }

public:
	// stream operators
	ByteArray &operator<<(Endian e) { _endian = e; return *this; }
	ByteArray &operator>>(Endian e) { _endian = e; return *this; }

	ByteArray &operator<<(uint8_t x) { write_uint8(x); return *this; }
	ByteArray &operator<<(uint16_t x) { write_uint16(x); return *this; }
	ByteArray &operator<<(uint32_t x) { write_uint32(x); return *this; }
	ByteArray &operator<<(uint64_t x) { write_uint64(x); return *this; }
	ByteArray &operator<<(int8_t x) { write_int8(x); return *this; }
	ByteArray &operator<<(int16_t x) { write_int16(x); return *this; }
	ByteArray &operator<<(int32_t x) { write_int32(x); return *this; }
	ByteArray &operator<<(int64_t x) { write_int64(x); return *this; }
	ByteArray &operator<<(bool x) { write_bool(x); return *this; }
	ByteArray &operator<<(float x) { write_float(x); return *this; }
	ByteArray &operator<<(double x) { write_double(x); return *this; }
	ByteArray &operator<<(const std::string &x) { write_string(x); return *this; }
	ByteArray &operator<<(const char *x) { write_string(x); return *this; }

	ByteArray &operator>>(uint8_t &x) { x = read_uint8(); return *this; }
	ByteArray &operator>>(uint16_t &x) { x = read_uint16(); return *this; }
	ByteArray &operator>>(uint32_t &x) { x = read_uint32(); return *this; }
	ByteArray &operator>>(uint64_t &x) { x = read_uint64(); return *this; }
	ByteArray &operator>>(int8_t &x) { x = read_int8(); return *this; }
	ByteArray &operator>>(int16_t &x) { x = read_int16(); return *this; }
	ByteArray &operator>>(int32_t &x) { x = read_int32(); return *this; }
	ByteArray &operator>>(int64_t &x) { x = read_int64(); return *this; }
	ByteArray &operator>>(bool &x) { x = read_bool(); return *this; }
	ByteArray &operator>>(float &x) { x = read_float(); return *this; }
	ByteArray &operator>>(double &x) { x = read_double(); return *this; }
	ByteArray &operator>>(std::string &x) { x = read_string(); return *this; }

	// REWIND: position 0; ENDING: position at the end; TRUNCATE: drop what
	// follows the position; CLEAR: empty.
	ByteArray &operator<<(Operator op) { apply(op); return *this; }
	ByteArray &operator>>(Operator op) { apply(op); return *this; }

public:
	// text forms
	std::string dump_string() const {
		return std::string((const char *)_data.data(), (size_t)_size);
	}

	void load_string(const std::string &text) {
		assign(text.data(), (int)text.size());
	}

	// Upper-case hexadecimal of the content, optionally one blank between bytes.
	std::string dump_hex(bool spaced) const {
		static const char digits[] = "0123456789ABCDEF";
		std::string text;
		text.reserve((size_t)_size * 3);
		for (int i = 0; i < _size; i++) {
			if (spaced && i > 0) text.push_back(' ');
			text.push_back(digits[_data[i] >> 4]);
			text.push_back(digits[_data[i] & 15]);
		}
		return text;
	}

protected:
	void assign(const void *ptr, int size) {
		if (size < 0) size = 0;
		if (ptr && size > 0) {
			if ((int)_data.size() < size) _data.resize(size, 0);
			memcpy(_data.data(), ptr, size);
		}
		else {
			_size = 0;
			grow(size);
		}
		_size = size;
		_pos = 0;
	}

	// Storage kept after a clear or a shrink still holds old bytes: those
	// that come back into the array read as zeros, like new storage.
	void grow(int size) {
		int keep = (int)_data.size();
		if (_size < size && _size < keep)
			memset(&_data[_size], 0, (size_t)((size < keep ? size : keep) - _size));
		if (keep < size) _data.resize(size, 0);
	}

	void write_uint(uint64_t x, int width) {
		uint8_t bytes[8];
		for (int i = 0; i < width; i++) {
			int shift = (_endian == LittleEndian) ? i : (width - 1 - i);
			bytes[i] = (uint8_t)(x >> (shift * 8));
		}
		write(bytes, width);
	}

	uint64_t peek_uint(int width) const {
		require(width);
		uint64_t x = 0;
		const uint8_t *p = &_data[_pos];
		for (int i = 0; i < width; i++) {
			int shift = (_endian == LittleEndian) ? i : (width - 1 - i);
			x |= ((uint64_t)p[i]) << (shift * 8);
		}
		return x;
	}

	uint64_t read_uint(int width) {
		uint64_t x = peek_uint(width);
		_pos += width;
		return x;
	}

	void apply(Operator op) {
		switch (op) {
		case REWIND: rewind(); break;
		case ENDING: _pos = _size; break;
		case TRUNCATE: truncate(); break;
		case CLEAR: clear(); break;
		}
	}

protected:
	int _pos;
	int _size;
	Endian _endian;
	std::vector<uint8_t> _data;
};


//---------------------------------------------------------------------
// Marshallable: base of every wire record
//---------------------------------------------------------------------
class Marshallable {
public:
	virtual void marshal(ByteArray &array) const = 0;
	virtual void unmarshal(ByteArray &array) = 0;
	virtual ~Marshallable() {}
	virtual void trace(std::ostream &os) const { (void)os; }
};


//---------------------------------------------------------------------
// SystemError: a system resource could not be had
//---------------------------------------------------------------------
class SystemError : public std::exception {
public:
	SystemError(const char *what = NULL, int code = 0, int line = -1, const char *file = NULL) {
		size_t need = (what ? strlen(what) : 0) + 2048;
		_what = (char *)ikmem_malloc(need);
		if (_what) {
			snprintf(_what, need, "%s:%d: error(%d): %s",
				file ? file : "", line, code, what ? what : "");
			fprintf(stderr, "%s\n", _what);
			fflush(stderr);
		}
		_file = file;
		_code = code;
		_line = line;
	}

	// Copies (as a throw may make) do not echo the text again.
	SystemError(const SystemError &src) : std::exception(src) {
		_file = src._file;
		_code = src._code;
		_line = src._line;
		_what = NULL;
		if (src._what) {
			size_t size = strlen(src._what) + 1;
			_what = (char *)ikmem_malloc(size);
			if (_what) memcpy(_what, src._what, size);
		}
	}

	SystemError &operator=(const SystemError &) = delete;

	virtual ~SystemError() noexcept {
		if (_what) ikmem_free(_what);
		_what = NULL;
	}

	const char *what() const noexcept override { return _what ? _what : ""; }
	int code() const { return _code; }
	const char *file() const { return _file; }
	int line() const { return _line; }

protected:
	const char *_file;
	char *_what;
	int _code;
	int _line;
};

// Errors of the class layer name this header as their source.
#define ISYSTEM_ERROR_FILE "system/system"


//---------------------------------------------------------------------
// CriticalSection: recursive lock; CriticalScope holds one for a scope
//---------------------------------------------------------------------
class CriticalSection {
public:
	CriticalSection() { IMUTEX_INIT(&_mutex); }
	virtual ~CriticalSection() { IMUTEX_DESTROY(&_mutex); }

	void enter() { IMUTEX_LOCK(&_mutex); }
	void leave() { IMUTEX_UNLOCK(&_mutex); }
	IMUTEX_TYPE &mutex() { return _mutex; }

	CriticalSection(const CriticalSection &) = delete;
	CriticalSection &operator=(const CriticalSection &) = delete;

protected:
	IMUTEX_TYPE _mutex;
};

class CriticalScope {
public:
	CriticalScope(CriticalSection &c) : _critical(&c) { _critical->enter(); }
	virtual ~CriticalScope() { _critical->leave(); }

	CriticalScope(const CriticalScope &) = delete;
	CriticalScope &operator=(const CriticalScope &) = delete;

protected:
	CriticalSection *_critical;
};


//---------------------------------------------------------------------
// IntervalCheck: fires once per interval of a millisecond clock. Times
// are compared as signed 32-bit differences so the clock's wrap every
// 49.7 days changes nothing.
//---------------------------------------------------------------------
class IntervalCheck {
public:
	IntervalCheck() : _state(0), _current(0), _timeslap(0), _interval(0) {}
	virtual ~IntervalCheck() {}

	void start(uint32_t interval) { _state = 1; _interval = interval; }
	void stop() { _state = 0; }

	bool check(uint32_t now) {
		_current = now;
		if (_state == 0 || _interval == 0) return false;
		if (_state == 1) {
			_timeslap = now + _interval;
			_state = 2;
		}
		int32_t late = (int32_t)(now - _timeslap);
		if (late < 0) return false;
		// skip the intervals nobody checked instead of firing for each
		_timeslap += ((uint32_t)late / _interval + 1) * _interval;
		return true;
	}

protected:
	int32_t _state;
	uint32_t _current;
	uint32_t _timeslap;
	uint32_t _interval;
};


//---------------------------------------------------------------------
// TimeRTO: smoothed round trip and retransmission time-out (ms)
//---------------------------------------------------------------------
class TimeRTO {
public:
	TimeRTO() { reset(); }
	virtual ~TimeRTO() {}

	void reset() { rx_srtt = 0; rx_rttval = 0; rx_rto = 0; }

	// Samples over a minute are refused: they come from a stale or forged
	// time stamp and would overflow the smoothing.
	static const int32_t MaxSample = 60000;

	int32_t update(int32_t rtt) {
		if (rtt > MaxSample) return rx_rto;
		if (rtt <= 0) rtt = 1;
		if (rx_srtt <= 0) {
			rx_srtt = rtt;
			rx_rttval = rtt / 2;
		} else {
			int32_t delta = rtt - rx_srtt;
			if (delta < 0) delta = -delta;
			rx_rttval = (3 * rx_rttval + delta) / 4;
			rx_srtt = (rtt + 7 * rx_srtt) / 8;
			if (rx_srtt < 1) rx_srtt = 1;
		}
		int32_t var = 4 * rx_rttval;
		rx_rto = rx_srtt + (var == 0 ? 2 : var);
		return rx_rto;
	}

	int32_t rto() const { return rx_rto; }
	int32_t rtt() const { return rx_srtt; }

public:
	int32_t rx_srtt;
	int32_t rx_rttval;
	int32_t rx_rto;
};


//---------------------------------------------------------------------
// ReadWriteLock: the toolkit's reader/writer lock; users lock it through
// the iposix_rwlock_ functions on rwlock()
//---------------------------------------------------------------------
class ReadWriteLock {
public:
	ReadWriteLock() {
		_rwlock = iposix_rwlock_new();
		if (_rwlock == NULL) {
			throw SystemError("create ReadWriteLock failed", 10002, __LINE__, ISYSTEM_ERROR_FILE);
		}
	}

	virtual ~ReadWriteLock() {
		if (_rwlock) iposix_rwlock_delete(_rwlock);
		_rwlock = NULL;
	}

	ReadWriteLock(const ReadWriteLock &) = delete;
	ReadWriteLock &operator=(const ReadWriteLock &) = delete;

	iRwLockPosix *rwlock() { return _rwlock; }

protected:
	iRwLockPosix *_rwlock;
};


//---------------------------------------------------------------------
// Thread: a named thread whose body is called again while it returns
// non-zero and nobody told it to stop
//---------------------------------------------------------------------
class Thread {
public:
	typedef int (*ThreadRunFunction)(void *obj);

	enum ThreadPriority {
		PriorityLow = 0,
		PriorityNormal = 1,
		PriorityHigh = 2,
		PriorityHighest = 3,
		PriorityRealtime = 4,
	};

	Thread(ThreadRunFunction func, void *obj, const char *name = NULL) {
		_thread = iposix_thread_new(func, obj, name);
		if (_thread == NULL) {
			throw SystemError("create Thread failed", 10003, __LINE__, ISYSTEM_ERROR_FILE);
		}
	}

	// The thread must have ended; deleting the thread object joins it, so
	// nothing runs on after the object is gone.
	virtual ~Thread() {
		// The assertion's text is checked by a death test.
		// clang-format off
		IASSERT(! is_running());
		// clang-format on
		iposix_thread_delete(_thread);
		_thread = NULL;
	}

	Thread(const Thread &) = delete;
	Thread &operator=(const Thread &) = delete;

	void start() {
		if (iposix_thread_start(_thread) != 0) {
			std::string text = std::string("start thread(") + get_name() +
				") failed errno=" + std::to_string(ierrno());
			throw SystemError(text.c_str(), 10004, __LINE__, ISYSTEM_ERROR_FILE);
		}
	}

	// millisec 0xFFFFFFFF waits for ever; true when the thread has ended
	bool join(unsigned long millisec = 0xFFFFFFFFul) {
		return iposix_thread_join(_thread, (IUINT32)millisec) == 0;
	}

	bool kill() { return iposix_thread_cancel(_thread) == 0; }
	void set_notalive() { iposix_thread_set_notalive(_thread); }
	bool is_running() const { return iposix_thread_is_running(_thread) != 0; }

	int set_priority(ThreadPriority priority) { return iposix_thread_set_priority(_thread, (int)priority); }
	int set_stack(int stacksize) { return iposix_thread_set_stack(_thread, stacksize); }
	int set_affinity(unsigned int cpumask) { return iposix_thread_affinity(_thread, cpumask); }

	void set_signal(int sig) { iposix_thread_set_signal(_thread, sig); }
	int get_signal() { return iposix_thread_get_signal(_thread); }
	const char *get_name() const { return iposix_thread_get_name(_thread); }

	// the calling thread's name and signal
	static const char *CurrentName() { return iposix_thread_get_name(NULL); }
	static int CurrentSignal() { return iposix_thread_get_signal(NULL); }
	static void SetCurrentSignal(int sig) { iposix_thread_set_signal(NULL, sig); }

protected:
	iPosixThread *_thread;
};


//---------------------------------------------------------------------
// SelectNotify: a select wait that another thread can cut short
//---------------------------------------------------------------------
class SelectNotify {
public:
	SelectNotify() { _sn = select_notify_new(); }

	virtual ~SelectNotify() {
		if (_sn) select_notify_delete(_sn);
		_sn = NULL;
	}

	SelectNotify(const SelectNotify &) = delete;
	SelectNotify &operator=(const SelectNotify &) = delete;

	// events and revents use 1 readable, 2 writable, 4 error; returns the
	// number of ready descriptors (the wake counts as one)
	int wait(const int *fds, const int *events, int *revents, int count, long millisec) {
		if (_sn == NULL) return -1;
		return select_notify_wait(_sn, fds, events, revents, count, millisec);
	}

	int wake() {
		if (_sn == NULL) return -1;
		return select_notify_wake(_sn);
	}

protected:
	CSelectNotify *_sn;
};


//---------------------------------------------------------------------
// PosixAddress: IPv4 or IPv6 socket address, ordered by family, then
// address bytes, then port
//---------------------------------------------------------------------
class PosixAddress {
public:
	PosixAddress(int family = AF_INET) { iposix_addr_init(&_address, family); }
	PosixAddress(const iPosixAddress &src) { _address = src; }
	PosixAddress(const PosixAddress &src) { _address = src._address; }
	PosixAddress(const struct sockaddr *src) { assign(src); }
	PosixAddress(const struct sockaddr_in &src) { assign((const struct sockaddr *)&src); }
	PosixAddress(const struct sockaddr_in6 &src) { assign((const struct sockaddr *)&src); }
	PosixAddress(int family, const char *text, int port) { make(family, text, port); }

	PosixAddress &operator=(const PosixAddress &src) { _address = src._address; return *this; }
	PosixAddress &operator=(const iPosixAddress &src) { _address = src; return *this; }
	PosixAddress &operator=(const struct sockaddr *src) { assign(src); return *this; }
	PosixAddress &operator=(const struct sockaddr_in &src) { assign((const struct sockaddr *)&src); return *this; }
	PosixAddress &operator=(const struct sockaddr_in6 &src) { assign((const struct sockaddr *)&src); return *this; }

	struct sockaddr *address() { return &_address.address; }
	const struct sockaddr *address() const { return &_address.address; }
	iPosixAddress &posix() { return _address; }
	const iPosixAddress &posix() const { return _address; }
	int size() const { return iposix_addr_get_size(&_address); }
	struct sockaddr_in *sin4() { return &_address.sin4; }
	const struct sockaddr_in *sin4() const { return &_address.sin4; }
	struct sockaddr_in6 *sin6() { return &_address.sin6; }
	const struct sockaddr_in6 *sin6() const { return &_address.sin6; }

	// empties the address and gives it the family
	void set_family(int family) { iposix_addr_init(&_address, family); }
	int get_family() const { return iposix_addr_get_family(&_address); }
	void set_ip(const void *ip) { iposix_addr_set_ip(&_address, ip); }
	int get_ip(void *ip) const { return iposix_addr_get_ip(&_address, ip); }
	void set_port(int port) { iposix_addr_set_port(&_address, port); }
	int get_port() const { return iposix_addr_get_port(&_address); }
	int set_ip_text(const char *text) { return iposix_addr_set_ip_text(&_address, text); }

	// text holds at least 64 bytes
	char *get_ip_text(char *text) const { return iposix_addr_get_ip_text(&_address, text); }
	std::string get_ip_text() const {
		char text[256];
		const char *p = iposix_addr_get_ip_text(&_address, text);
		return p ? std::string(p) : std::string();
	}

	int make(int family, const char *text, int port) {
		return iposix_addr_make(&_address, family, text, port);
	}

	// "a.b.c.d:port" or "[v6]:port"
	std::string string() const {
		char text[256];
		const char *p = iposix_addr_str(&_address, text);
		return p ? std::string(p) : std::string();
	}

	int compare(const iPosixAddress &other) const { return iposix_addr_compare(&_address, &other); }

	bool operator==(const PosixAddress &b) const { return compare(b._address) == 0; }
	bool operator!=(const PosixAddress &b) const { return compare(b._address) != 0; }
	bool operator<(const PosixAddress &b) const { return compare(b._address) < 0; }
	bool operator>(const PosixAddress &b) const { return compare(b._address) > 0; }
	bool operator<=(const PosixAddress &b) const { return compare(b._address) <= 0; }
	bool operator>=(const PosixAddress &b) const { return compare(b._address) >= 0; }
	bool operator==(const iPosixAddress &b) const { return compare(b) == 0; }
	bool operator!=(const iPosixAddress &b) const { return compare(b) != 0; }
	bool operator<(const iPosixAddress &b) const { return compare(b) < 0; }
	bool operator>(const iPosixAddress &b) const { return compare(b) > 0; }
	bool operator<=(const iPosixAddress &b) const { return compare(b) <= 0; }
	bool operator>=(const iPosixAddress &b) const { return compare(b) >= 0; }

protected:
	void assign(const struct sockaddr *src) {
		if (src == NULL) {
			iposix_addr_init(&_address, AF_INET);
		} else if (src->sa_family == AF_INET6) {
			memcpy(&_address.sin6, src, sizeof(_address.sin6));
		} else {
			iposix_addr_init(&_address, AF_INET);
			memcpy(&_address.sin4, src, sizeof(_address.sin4));
		}
	}

protected:
	iPosixAddress _address;
};


//---------------------------------------------------------------------
// SockAddress: a plain IPv4 socket address (16 bytes)
//---------------------------------------------------------------------
class SockAddress {
public:
	SockAddress() { memset(&_remote, 0, sizeof(_remote)); _remote.sin_family = AF_INET; }
	SockAddress(const char *ip, int port) { isockaddr_makeup(address(), ip, port); }
	SockAddress(IUINT32 ip, int port) {
		memset(&_remote, 0, sizeof(_remote));
		isockaddr_set(address(), ip, port);
	}
	SockAddress(const struct sockaddr *src) { memcpy(&_remote, src, sizeof(_remote)); }
	virtual ~SockAddress() {}

	struct sockaddr *address() { return (struct sockaddr *)&_remote; }
	const struct sockaddr *address() const { return (const struct sockaddr *)&_remote; }

	void set_family(int family) { isockaddr_set_family(address(), family); }
	int get_family() const { return isockaddr_get_family(address()); }
	void set_ip(IUINT32 ip) { isockaddr_set_ip(address(), ip); }
	IUINT32 get_ip() const { return isockaddr_get_ip(address()); }
	int set_ip(const char *text) { return isockaddr_set_ip_text(address(), text); }
	void set_port(int port) { isockaddr_set_port(address(), port); }
	int get_port() const { return isockaddr_get_port(address()); }
	void set(IUINT32 ip, int port) { isockaddr_set(address(), ip, port); }

	std::string get_ip_text() const {
		char text[64];
		return isockaddr_get_ip_text(address(), text);
	}

	// "a.b.c.d:port"
	std::string string() const {
		char text[64];
		return isockaddr_str(address(), text);
	}

	bool operator==(const SockAddress &b) const { return isockaddr_cmp(address(), b.address()) == 0; }
	bool operator!=(const SockAddress &b) const { return isockaddr_cmp(address(), b.address()) != 0; }

protected:
	struct sockaddr_in _remote;
};


//---------------------------------------------------------------------
// MemNode: node pool of fixed-size nodes handed out by stable index
//---------------------------------------------------------------------
class MemNode {
public:
	MemNode(int nodesize = 8, int growlimit = 1024) {
		_nodesize = nodesize;
		_node = imnode_create(nodesize, growlimit);
		if (_node == NULL) {
			throw SystemError("Error to create ib_memnode", 10006, __LINE__, ISYSTEM_ERROR_FILE);
		}
	}

	virtual ~MemNode() {
		if (_node) imnode_delete(_node);
		_node = NULL;
	}

	MemNode(const MemNode &) = delete;
	MemNode &operator=(const MemNode &) = delete;

	// index of a new node; negative when the pool cannot grow
	ilong new_node() { return imnode_new(_node); }
	void delete_node(ilong index) { imnode_del(_node, index); }
	void *node(ilong index) { return imnode_data(_node, index); }
	const void *node(ilong index) const { return imnode_data_const(_node, index); }

	ilong head() const { return imnode_head(_node); }
	ilong next(ilong index) const { return imnode_next(_node, index); }
	ilong prev(ilong index) const { return imnode_prev(_node, index); }

	int node_size() const { return _nodesize; }
	ilong node_count() const { return _node->node_used; }
	ilong node_max() const { return _node->node_max; }
	IMEMNODE *ptr() { return _node; }

protected:
	int _nodesize;
	IMEMNODE *_node;
};


//---------------------------------------------------------------------
// MemStream: unbounded FIFO of bytes, optionally paged from a MemNode
//---------------------------------------------------------------------
class MemStream {
public:
	MemStream(MemNode *node = NULL, ilong low = 1024, ilong high = 65536) {
		ims_init(&_stream, node ? node->ptr() : NULL, low, high);
	}

	virtual ~MemStream() { ims_destroy(&_stream); }

	MemStream(const MemStream &) = delete;
	MemStream &operator=(const MemStream &) = delete;

	ilong size() const { return ims_dsize(&_stream); }
	ilong write(const void *ptr, ilong size) { return ims_write(&_stream, ptr, size); }
	ilong read(void *ptr, ilong size) { return ims_read(&_stream, ptr, size); }
	ilong peek(void *ptr, ilong size) const { return ims_peek(&_stream, ptr, size); }
	ilong drop(ilong size) { return ims_drop(&_stream, size); }
	void clear() { ims_clear(&_stream); }
	ilong flat(void **pointer) const { return ims_flat(&_stream, pointer); }
	IMSTREAM *ptr() { return &_stream; }

protected:
	IMSTREAM _stream;
};


//---------------------------------------------------------------------
// MessageQueue: messages of (event, wparam, lparam, data) in one stream;
// each message is a packed 14-byte header in host order (u32 total
// length, u16 event, i32 wparam, i32 lparam) followed by the data.
//---------------------------------------------------------------------
class MessageQueue {
public:
	enum { HeaderSize = 14 };

	MessageQueue(MemNode *node = NULL, bool no_lock = false) :
		_stream(node), _no_lock(no_lock), _count(0) {}

	virtual ~MessageQueue() {}

	MessageQueue(const MessageQueue &) = delete;
	MessageQueue &operator=(const MessageQueue &) = delete;

	void push(int event, int wparam, int lparam, const void *data, int size) {
		if (size < 0) size = 0;
		unsigned char head[HeaderSize];
		uint32_t length = (uint32_t)size + HeaderSize;
		uint16_t ev = (uint16_t)event;
		int32_t wp = wparam, lp = lparam;
		memcpy(head, &length, 4);
		memcpy(head + 4, &ev, 2);
		memcpy(head + 6, &wp, 4);
		memcpy(head + 10, &lp, 4);
		lock();
		_stream.write(head, HeaderSize);
		if (size > 0) _stream.write(data, size);
		_count++;
		unlock();
	}

	// -1: nothing queued; -2: maxsize too small (the message stays);
	// otherwise the data size, and with a null data pointer nothing is
	// taken.
	int read(int *event, int *wparam, int *lparam, void *data, int maxsize) {
		lock();
		int hr = take(event, wparam, lparam, data, maxsize);
		unlock();
		return hr;
	}

	int read(int &event, int &wparam, int &lparam, void *data, int maxsize) {
		return read(&event, &wparam, &lparam, data, maxsize);
	}

	int count() const { return _count; }

	// bytes queued, headers included
	ilong size() {
		lock();
		ilong n = _stream.size();
		unlock();
		return n;
	}

	// data size of the next message, -1 when none waits
	int pending_size() { return read(NULL, NULL, NULL, NULL, 0); }

	void clear() {
		lock();
		_stream.clear();
		_count = 0;
		unlock();
	}

	void lock() { if (!_no_lock) _lock.enter(); }
	void unlock() { if (!_no_lock) _lock.leave(); }

protected:
	int take(int *event, int *wparam, int *lparam, void *data, int maxsize) {
		unsigned char head[HeaderSize];
		uint32_t length;
		if (_stream.peek(head, 4) < 4) return -1;
		memcpy(&length, head, 4);
		int size = (int)(length - HeaderSize);
		if (data == NULL) return size;
		if (maxsize < size) return -2;
		_stream.read(head, HeaderSize);
		if (size > 0) _stream.read(data, size);
		uint16_t ev;
		int32_t wp, lp;
		memcpy(&ev, head + 4, 2);
		memcpy(&wp, head + 6, 4);
		memcpy(&lp, head + 10, 4);
		if (event) *event = ev;
		if (wparam) *wparam = wp;
		if (lparam) *lparam = lp;
		_count--;
		return size;
	}

protected:
	CriticalSection _lock;
	MemStream _stream;
	bool _no_lock;
	int _count;
};


//---------------------------------------------------------------------
// Whole arrays and host facts
//---------------------------------------------------------------------
// the machine's host name; false when the system gives none
bool GetHostName2(std::string &name);

// false (and an empty array) when the file cannot be read
bool ByteArray_Load(const char *filename, ByteArray &array);

// false when the file cannot be opened, written in full or closed
bool ByteArray_Save(const char *filename, const ByteArray &array);

// lower-case hexadecimal digests of the array's content
std::string ByteArray_MD5(const ByteArray &array);
std::string ByteArray_SHA1(const ByteArray &array);

// "127.0.0.1", then the host name's IPv4 addresses, then (when asked) its
// IPv6 addresses
bool GetAvailableIpList(std::list<std::string> &ips, bool include_ipv6);


}	// namespace System

#endif
