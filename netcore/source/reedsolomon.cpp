/*
 * Wraps one Cauchy codec sized by init. The caller fills shard_pointers and erasures, then decode
 * rebuilds the marked data shards in place, or encode writes parity.
 */
#include "source/reedsolomon.h"

#include <stdio.h>

namespace Brumeway {

ReedSolomon::ReedSolomon() : _data_shards(0), _parity_shards(0), _shards(0), _codec(nullptr)
{
	rs_field_init();
}

ReedSolomon::~ReedSolomon()
{
	rs_cauchy_delete(_codec);
	_codec = nullptr;
}

int ReedSolomon::init(int ds, int ps)
{
	// The same sizes keep the codec, and the tables with their marks, as they are.
	if (ds == _data_shards && ps == _parity_shards) return 0;
	rs_cauchy_delete(_codec);
	_codec = nullptr;
	// Until the new sizes stand, none are recorded, so a later init with
	// the old sizes builds afresh instead of trusting a freed codec.
	_data_shards = _parity_shards = _shards = 0;
	_pointers.clear();
	_marks.clear();
	// With ds or ps at zero no codec is made, yet the sizes and tables are still recorded below.
	if (ds > 0 && ps > 0) {
		if (ds + ps > MAX_SHARDS) {
			fprintf(stderr, "[ReedSolomon] rs shards=%d exceeds limit=%d\n",
				ds + ps, (int)MAX_SHARDS);
			return -1;
		}
		_codec = rs_cauchy_new(ds, ps);
		if (_codec == nullptr) {
			fprintf(stderr, "[ReedSolomon] rs error=%d ds=%d ps=%d\n",
				rs_cauchy_last_error(), ds, ps);
			return -2;
		}
	}
	_data_shards = ds;
	_parity_shards = ps;
	_shards = ds + ps;
	if (_shards > 0) {
		_pointers.assign((size_t)_shards, nullptr);
		_marks.assign((size_t)_shards, 0);
	}
	return 0;
}

int ReedSolomon::decode(int size)
{
	if (_data_shards <= 0) return 0;
	// Without parity nothing can be rebuilt: any missing data shard fails, and parity marks are
	// not looked at.
	if (_parity_shards <= 0) {
		for (int i = 0; i < _data_shards; i++) {
			if (_marks[i]) return -1000;
		}
		return 0;
	}
	if (_codec == nullptr) return -2000;
	// Any nonzero result from the codec becomes -1.
	int hr = rs_cauchy_decode(_codec, _pointers.data(), _marks.data(), size);
	return hr == 0 ? 0 : -1;
}

int ReedSolomon::encode(int size)
{
	if (_data_shards <= 0 || _parity_shards <= 0) return 0;
	if (_codec == nullptr) return -2000;
	// The parity pointers start right after the data_shards data pointers.
	rs_cauchy_encode(_codec, _pointers.data(), _pointers.data() + _data_shards, size);
	return 0;
}

}
