// ReedSolomon: one Cauchy erasure codec with the shard pointers and
// erasure marks the caller fills before decoding.
#ifndef NETCORE_SOURCE_REEDSOLOMON_H
#define NETCORE_SOURCE_REEDSOLOMON_H

#include <stdint.h>

#include <vector>

#include "module/rs.h"

namespace Brumeway {

class ReedSolomon {
public:
	enum {
		MAX_SHARDS = 255
	};

	ReedSolomon();
	virtual ~ReedSolomon();

	ReedSolomon(const ReedSolomon &) = delete;
	ReedSolomon &operator=(const ReedSolomon &) = delete;

	// 0 on success (also when ds or ps is 0: no codec is needed), -1 when
	// ds + ps exceeds 255, -2 when the codec cannot be made.
	int init(int ds, int ps);

	// Regenerates the data shards marked missing, in place, over `size`
	// bytes. 0 success or nothing to do, -1 too few surviving shards,
	// -1000 a data shard is missing and there is no parity, -2000 no codec.
	int decode(int size);

	// Fills the parity shards from the data shards (the sending side).
	int encode(int size);

	int data_shards() const { return _data_shards; }
	int parity_shards() const { return _parity_shards; }
	int shards() const { return _shards; }
	bool has_codec() const { return _codec != nullptr; }

	// Data first, then parity; sized to shards() by init.
	std::vector<uint8_t *> &shard_pointers() { return _pointers; }
	// One byte a shard, non-zero = missing.
	std::vector<uint8_t> &erasures() { return _marks; }

protected:
	int _data_shards;
	int _parity_shards;
	int _shards;
	std::vector<uint8_t *> _pointers;
	std::vector<uint8_t> _marks;
	RSCAUCHY *_codec;
};

}

#endif
