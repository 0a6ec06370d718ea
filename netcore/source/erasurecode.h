// ErasureCode: splits a frame's shards into coding groups of at most 100
// shards, each with its own ReedSolomon codec, and tracks which groups hold
// enough shards to be decoded.
#ifndef NETCORE_SOURCE_ERASURECODE_H
#define NETCORE_SOURCE_ERASURECODE_H

#include <stdint.h>

#include <vector>

#include "source/reedsolomon.h"

namespace Brumeway {

class ErasureCode {
public:
	enum {
		GROUP_SIZE = 100
	};

	struct Group {
		int shards = 0;
		int data = 0;
		int parity = 0;
		int received = 0;
		bool ready = false;
		int start = 0;  // first position of the group
	};

	struct Position {
		int group = 0;
		int index = 0;  // index inside the group
		bool parity = false;
		bool received = false;
	};

	ErasureCode();
	virtual ~ErasureCode();

	ErasureCode(const ErasureCode &) = delete;
	ErasureCode &operator=(const ErasureCode &) = delete;

	// Deletes the group codecs and clears all tables.
	void reset();

	// Lays out the groups for D data and P parity shards. 0 success, 255 or
	// 254 when the group totals do not add up, 253 when a codec cannot be
	// made. The layout of the previous successful call is kept and only
	// its arrivals are cleared, so a stream of like frames builds its
	// codecs once.
	int init(int D, int P);

	// Registers the arrival of shard `index` (data 0..D-1, parity D..S-1).
	void mark(int index);

	// Decodes every group. shards: S pointers by shard index to `size`
	// writable bytes; missing: S flags by shard index. Returns 0, or -5
	// when a present shard was never marked or a group cannot be decoded.
	int decode(uint8_t *const *shards, const uint8_t *missing, int size);

	// The sending side: fills every group's parity shards from its data
	// shards. shards: S pointers by shard index. Returns 0, or -5 when a
	// group has no codec.
	int encode(uint8_t *const *shards, int size);

	bool ready() const { return _ready_groups == _groups; }
	int data_shards() const { return _data_shards; }
	int parity_shards() const { return _parity_shards; }
	int shards() const { return _shards; }
	int groups() const { return _groups; }
	int ready_groups() const { return _ready_groups; }
	const Group &group(int g) const { return _group[g]; }
	const Position &position(int pos) const { return _position[pos]; }
	// Shard index -> position, and position -> shard index.
	int convert(int index) const { return _convert[index]; }
	int order(int pos) const { return _order[pos]; }

protected:
	// Clears every arrival of the current layout.
	void rearm();
	// Groups without data shards need nothing: ready from the start.
	void mark_empty_groups();

	int _data_shards;
	int _parity_shards;
	int _shards;
	int _groups;
	std::vector<Group> _group;
	std::vector<Position> _position;
	std::vector<int> _convert;
	std::vector<int> _order;
	std::vector<ReedSolomon *> _codecs;
	int _ready_groups;
	std::vector<uint8_t> _erasures;
	bool _laid_out;  // the last init succeeded
};

}

#endif
