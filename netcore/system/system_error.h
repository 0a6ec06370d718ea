// system_error: the error a class of the system layer throws when a system
// resource cannot be had.
#ifndef NETCORE_SYSTEM_SYSTEM_ERROR_H
#define NETCORE_SYSTEM_SYSTEM_ERROR_H

#include <stdio.h>
#include <string.h>

#include <exception>

#include "system/imembase.h"

namespace System {

//---------------------------------------------------------------------
// SystemError: a system resource could not be had
//---------------------------------------------------------------------
class SystemError : public std::exception {
public:
	SystemError(const char *what = NULL, int code = 0, int line = -1, const char *file = NULL)
	{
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
	SystemError(const SystemError &src) : std::exception(src)
	{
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

	virtual ~SystemError() noexcept
	{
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


}  // namespace System

#endif
