// system_bytes: byte arrays with one cursor, and the base of wire records.
#ifndef NETCORE_SYSTEM_SYSTEM_BYTES_H
#define NETCORE_SYSTEM_SYSTEM_BYTES_H

#include <stdint.h>
#include <string.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "system/imembase.h"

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
	enum Endian {
		LittleEndian = 0,
		BigEndian = 1
	};
	enum Operator {
		REWIND = 0,
		ENDING = 1,
		TRUNCATE = 2,
		CLEAR = 3
	};

	// A declared text length may run past the bytes present (the reader
	// pads with zeros), but never by more than this: one datagram must not
	// be able to make a reader allocate gigabytes.
	static const int MaxTextOverrun = 1024 * 1024;

	virtual ~ByteArray() {}

	ByteArray() : _pos(0), _size(0), _endian(LittleEndian) {}

	ByteArray(const void *ptr, int size) : _pos(0), _size(0), _endian(LittleEndian)
	{
		assign(ptr, size);
	}

	ByteArray(const std::string &text) : _pos(0), _size(0), _endian(LittleEndian)
	{
		assign(text.data(), (int)text.size());
	}

	ByteArray(const std::vector<uint8_t> &bytes) : _pos(0), _size(0), _endian(LittleEndian)
	{
		assign(bytes.data(), (int)bytes.size());
	}

	ByteArray(const ByteArray &src) : _pos(src._pos), _size(src._size), _endian(src._endian), _data(src._data) {}

	ByteArray(ByteArray &&src) noexcept : _pos(src._pos), _size(src._size), _endian(src._endian), _data(std::move(src._data))
	{
		src._pos = 0;
		src._size = 0;
		src._data.clear();
	}

	ByteArray &operator=(const ByteArray &src)
	{
		if (this != &src) {
			_pos = src._pos;
			_size = src._size;
			_endian = src._endian;
			_data = src._data;
		}
		return *this;
	}

	ByteArray &operator=(ByteArray &&src) noexcept
	{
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

	ByteArray &operator=(const std::string &text)
	{
		assign(text.data(), (int)text.size());
		return *this;
	}

	ByteArray &operator=(const std::vector<uint8_t> &bytes)
	{
		assign(bytes.data(), (int)bytes.size());
		return *this;
	}

	ByteArray &operator=(const char *text)
	{
		assign(text, text ? (int)strlen(text) : 0);
		return *this;
	}

public:
	// access and shape
	uint8_t &operator[](int index) { return _data[index]; }
	const uint8_t &operator[](int index) const { return _data[index]; }

	int position() const { return _pos; }
	void position(int pos)
	{
		IASSERT(pos >= 0);
		_pos = pos;
	}
	int size() const { return _size; }
	int remain() const { return (_pos < _size) ? (_size - _pos) : 0; }

	uint8_t *data() { return _data.data(); }
	const uint8_t *data() const { return _data.data(); }

	void resize(int size)
	{
		if (size < 0) size = 0;
		grow(size);
		_size = size;
	}

	// Storage capacity only; the size stays.
	void reserve(int size)
	{
		if (size > 0) _data.reserve(size);
	}

	// Throws unless at least n bytes remain to be read.
	void require(int n) const
	{
		if (remain() < n) throw ByteError("ByteArray: require more data");
	}

	// Makes room for a write of n bytes at the position.
	void fit(int n)
	{
		if (n < 0) n = 0;
		int need = _pos + n;
		if (_size < need) {
			grow(need);
			_size = need;
		}
	}

	// Drops everything after the position.
	void truncate()
	{
		if (_pos < _size) _size = _pos;
	}

	void clear()
	{
		_pos = 0;
		_size = 0;
	}

	Endian endian() const { return _endian; }
	void endian(Endian e) { _endian = e; }

	// origin 0: from the start, 1: from the position, 2: from the end.
	void seek(int offset, int origin)
	{
		int base = (origin == 1) ? _pos : ((origin == 2) ? _size : 0);
		long long pos = (long long)base + offset;
		_pos = (pos < 0) ? 0 : (int)pos;
	}

	void rewind() { _pos = 0; }
	void advance(int n) { seek(n, 1); }

public:
	// raw bytes
	int write(const void *ptr, int n)
	{
		if (n <= 0) return 0;
		fit(n);
		if (ptr) memcpy(&_data[_pos], ptr, n);
		_pos += n;
		return n;
	}

	int read(void *ptr, int n)
	{
		if (n <= 0) return 0;
		peek(ptr, n);
		_pos += n;
		return n;
	}

	int peek(void *ptr, int n) const
	{
		if (n <= 0) return 0;
		require(n);
		if (ptr) memcpy(ptr, &_data[_pos], n);
		return n;
	}

	// Inserts n bytes at the position, moving what follows up.
	int insert(const void *ptr, int n)
	{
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
	int erase(int n)
	{
		int avail = remain();
		if (n > avail) n = avail;
		if (n <= 0) return 0;
		memmove(&_data[_pos], &_data[_pos + n], _size - _pos - n);
		_size -= n;
		return n;
	}

	// Appends at the end without moving the position.
	int push(const void *ptr, int n)
	{
		if (n <= 0) return 0;
		int saved = _pos;
		_pos = _size;
		write(ptr, n);
		_pos = saved;
		return n;
	}

	// Takes n bytes off the end; throws when the array holds fewer.
	int pop(void *ptr, int n)
	{
		if (n <= 0) return 0;
		if (_size < n) throw ByteError("ByteArray: require more data");
		_size -= n;
		if (ptr) memcpy(ptr, &_data[_size], n);
		if (_pos > _size) _pos = _size;
		return n;
	}

	int repeat(uint8_t value, int count)
	{
		if (count <= 0) return 0;
		fit(count);
		memset(&_data[_pos], value, count);
		_pos += count;
		return count;
	}

	void fill(uint8_t value)
	{
		if (_size > 0) memset(&_data[0], value, _size);
	}

	int write(const std::string &text) { return write(text.data(), (int)text.size()); }
	int write(const char *text) { return text ? write(text, (int)strlen(text)) : 0; }

	int read(std::string &text, int n)
	{
		if (n <= 0) {
			text.clear();
			return 0;
		}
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

	void write_float(float x)
	{
		uint32_t bits;
		memcpy(&bits, &x, 4);
		write_uint(bits, 4);
	}

	float read_float()
	{
		uint32_t bits = (uint32_t)read_uint(4);
		float x;
		memcpy(&x, &bits, 4);
		return x;
	}

	void write_double(double x)
	{
		uint64_t bits;
		memcpy(&bits, &x, 8);
		write_uint(bits, 8);
	}

	double read_double()
	{
		uint64_t bits = read_uint(8);
		double x;
		memcpy(&x, &bits, 8);
		return x;
	}

	// text: u32 length in the array's order, then the bytes, no terminator
	void write_string(const std::string &text)
	{
		write_uint32((uint32_t)text.size());
		write(text.data(), (int)text.size());
	}

	void write_string(const char *text)
	{
		uint32_t size = text ? (uint32_t)strlen(text) : 0;
		write_uint32(size);
		write(text, (int)size);
	}

	// A declared length past the end yields the bytes present followed by
	// zeros and moves the position past the end (so the next fixed-width
	// read throws); a claim that overruns by more than MaxTextOverrun is
	// refused outright and leaves the position where it was.
	std::string read_string()
	{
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
	ByteArray &operator<<(Endian e)
	{
		_endian = e;
		return *this;
	}
	ByteArray &operator>>(Endian e)
	{
		_endian = e;
		return *this;
	}

	ByteArray &operator<<(uint8_t x)
	{
		write_uint8(x);
		return *this;
	}
	ByteArray &operator<<(uint16_t x)
	{
		write_uint16(x);
		return *this;
	}
	ByteArray &operator<<(uint32_t x)
	{
		write_uint32(x);
		return *this;
	}
	ByteArray &operator<<(uint64_t x)
	{
		write_uint64(x);
		return *this;
	}
	ByteArray &operator<<(int8_t x)
	{
		write_int8(x);
		return *this;
	}
	ByteArray &operator<<(int16_t x)
	{
		write_int16(x);
		return *this;
	}
	ByteArray &operator<<(int32_t x)
	{
		write_int32(x);
		return *this;
	}
	ByteArray &operator<<(int64_t x)
	{
		write_int64(x);
		return *this;
	}
	ByteArray &operator<<(bool x)
	{
		write_bool(x);
		return *this;
	}
	ByteArray &operator<<(float x)
	{
		write_float(x);
		return *this;
	}
	ByteArray &operator<<(double x)
	{
		write_double(x);
		return *this;
	}
	ByteArray &operator<<(const std::string &x)
	{
		write_string(x);
		return *this;
	}
	ByteArray &operator<<(const char *x)
	{
		write_string(x);
		return *this;
	}

	ByteArray &operator>>(uint8_t &x)
	{
		x = read_uint8();
		return *this;
	}
	ByteArray &operator>>(uint16_t &x)
	{
		x = read_uint16();
		return *this;
	}
	ByteArray &operator>>(uint32_t &x)
	{
		x = read_uint32();
		return *this;
	}
	ByteArray &operator>>(uint64_t &x)
	{
		x = read_uint64();
		return *this;
	}
	ByteArray &operator>>(int8_t &x)
	{
		x = read_int8();
		return *this;
	}
	ByteArray &operator>>(int16_t &x)
	{
		x = read_int16();
		return *this;
	}
	ByteArray &operator>>(int32_t &x)
	{
		x = read_int32();
		return *this;
	}
	ByteArray &operator>>(int64_t &x)
	{
		x = read_int64();
		return *this;
	}
	ByteArray &operator>>(bool &x)
	{
		x = read_bool();
		return *this;
	}
	ByteArray &operator>>(float &x)
	{
		x = read_float();
		return *this;
	}
	ByteArray &operator>>(double &x)
	{
		x = read_double();
		return *this;
	}
	ByteArray &operator>>(std::string &x)
	{
		x = read_string();
		return *this;
	}

	// REWIND: position 0; ENDING: position at the end; TRUNCATE: drop what
	// follows the position; CLEAR: empty.
	ByteArray &operator<<(Operator op)
	{
		apply(op);
		return *this;
	}
	ByteArray &operator>>(Operator op)
	{
		apply(op);
		return *this;
	}

public:
	// text forms
	std::string dump_string() const
	{
		return std::string((const char *)_data.data(), (size_t)_size);
	}

	void load_string(const std::string &text)
	{
		assign(text.data(), (int)text.size());
	}

	// Upper-case hexadecimal of the content, optionally one blank between bytes.
	std::string dump_hex(bool spaced) const
	{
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
	void assign(const void *ptr, int size)
	{
		if (size < 0) size = 0;
		if (ptr && size > 0) {
			if ((int)_data.size() < size) _data.resize(size, 0);
			memcpy(_data.data(), ptr, size);
		} else {
			_size = 0;
			grow(size);
		}
		_size = size;
		_pos = 0;
	}

	// Storage kept after a clear or a shrink still holds old bytes: those
	// that come back into the array read as zeros, like new storage.
	void grow(int size)
	{
		int keep = (int)_data.size();
		if (_size < size && _size < keep)
			memset(&_data[_size], 0, (size_t)((size < keep ? size : keep) - _size));
		if (keep < size) _data.resize(size, 0);
	}

	void write_uint(uint64_t x, int width)
	{
		uint8_t bytes[8];
		for (int i = 0; i < width; i++) {
			int shift = (_endian == LittleEndian) ? i : (width - 1 - i);
			bytes[i] = (uint8_t)(x >> (shift * 8));
		}
		write(bytes, width);
	}

	uint64_t peek_uint(int width) const
	{
		require(width);
		uint64_t x = 0;
		const uint8_t *p = &_data[_pos];
		for (int i = 0; i < width; i++) {
			int shift = (_endian == LittleEndian) ? i : (width - 1 - i);
			x |= ((uint64_t)p[i]) << (shift * 8);
		}
		return x;
	}

	uint64_t read_uint(int width)
	{
		uint64_t x = peek_uint(width);
		_pos += width;
		return x;
	}

	void apply(Operator op)
	{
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


}  // namespace System

#endif
