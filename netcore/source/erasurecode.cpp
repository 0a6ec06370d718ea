/*
 * Lays a frame's D data and P parity shard indexes out over coding groups of at most GROUP_SIZE
 * positions, with one ReedSolomon codec per group. It tracks arrivals until every group holds as
 * many shards as its data count. init builds the tables: group counts, _order from position to
 * index and _convert from index to position. mark records arrivals by shard index. decode and
 * encode then put each group's shards into its codec in local order.
 */
#include "source/erasurecode.h"

#include <stdio.h>

namespace Brumeway {

ErasureCode::ErasureCode() : _data_shards(0), _parity_shards(0), _shards(0), _groups(0), _ready_groups(0), _laid_out(false)
{
}

ErasureCode::~ErasureCode()
{
	reset();
}

void ErasureCode::reset()
{
	for (ReedSolomon *rs : _codecs) delete rs;
	_codecs.clear();
	_group.clear();
	_position.clear();
	_convert.clear();
	_order.clear();
	_erasures.clear();
	_data_shards = _parity_shards = _shards = _groups = 0;
	_ready_groups = 0;
	_laid_out = false;
}

void ErasureCode::rearm()
{
	// Empty groups are marked ready again afterwards, because _ready_groups was just zeroed.
	_ready_groups = 0;
	for (Position &p : _position) p.received = false;
	for (Group &g : _group) {
		g.received = 0;
		g.ready = false;
	}
	mark_empty_groups();
}

void ErasureCode::mark_empty_groups()
{
	for (int g = 0; g < _groups; g++) {
		Group &grp = _group[g];
		if (grp.data == 0) {
			grp.ready = true;
			_ready_groups++;
			for (int k = 0; k < grp.shards; k++) {
				_position[(size_t)(grp.start + k)].received = true;
			}
		}
	}
}

int ErasureCode::init(int D, int P)
{
	// The same layout again (the next frame of a stream): the codecs and
	// tables stay, only what arrived is forgotten.
	if (_laid_out && D == _data_shards && P == _parity_shards) {
		rearm();
		return 0;
	}
	reset();
	if (D < 0 || P < 0) return 255;
	int S = D + P;
	_data_shards = D;
	_parity_shards = P;
	_shards = S;
	if (S == 0) return 0;
	// For example, S = 250 gives 3 groups.
	int G = (S + GROUP_SIZE - 1) / GROUP_SIZE;
	_groups = G;
	_group.assign((size_t)G, Group());

	// Spread the data positions evenly over the S positions, then count
	// them per run of GROUP_SIZE.
	int a = 0, i = 0, c = -1;
	// This is an error-diffusion walk: a position counts as data when i has moved since the
	// previous position. For D=3, P=2 it yields data, parity, data, parity, data, so each group
	// gets data and parity in roughly the ratio D:P.
	for (int j = 0; j < S; j++) {
		Group &g = _group[(size_t)(j / GROUP_SIZE)];
		g.shards++;
		if (c != i) g.data++;
		else g.parity++;
		c = i;
		if (D + a >= S) {
			i++;
			a -= P;
		} else {
			a += D;
		}
	}

	// A last group with fewer than 2 data or 2 parity shards borrows from
	// the richest of the others.
	Group &last = _group[(size_t)(G - 1)];
	if (G >= 2 && (last.data < 2 || last.parity < 2)) {
		// A donor keeps at least 2 data shards (and, below, 4 parity shards), and the last group
		// never grows past GROUP_SIZE. best starts at group 0, and only groups before the last
		// compete. Two rounds move at most two shards of each kind.
		for (int round = 0; round < 2; round++) {
			if (last.data < 2) {
				int best = 0;
				for (int g = 1; g < G - 1; g++) {
					if (_group[g].data > _group[best].data) best = g;
				}
				Group &donor = _group[(size_t)best];
				if (donor.data > 2 && last.shards < GROUP_SIZE) {
					donor.data--;
					donor.shards--;
					last.data++;
					last.shards++;
				}
			}
			if (last.parity < 2) {
				int best = 0;
				for (int g = 1; g < G - 1; g++) {
					if (_group[g].parity > _group[best].parity) best = g;
				}
				Group &donor = _group[(size_t)best];
				if (donor.parity > 4 && last.shards < GROUP_SIZE) {
					donor.parity--;
					donor.shards--;
					last.parity++;
					last.shards++;
				}
			}
		}
	}

	int data_sum = 0, parity_sum = 0;
	for (const Group &g : _group) {
		data_sum += g.data;
		parity_sum += g.parity;
	}
	if (data_sum != D) return 255;
	if (parity_sum != P) return 254;

	// Positions group after group, data first inside each group; data
	// positions take shard indexes 0.., parity positions D.. in order.
	_position.assign((size_t)S, Position());
	_convert.assign((size_t)S, 0);
	_order.assign((size_t)S, 0);
	_erasures.assign((size_t)S, 0);
	// Example with one group, D=3, P=2: positions 0..2 take indexes 0..2 and positions 3..4 take
	// 3..4. With two groups, group 1's data indexes continue after group 0's, and parity indexes
	// run on from D.
	int pos = 0, next_data = 0, next_parity = D;
	for (int g = 0; g < G; g++) {
		_group[g].start = pos;
		for (int local = 0; local < _group[g].shards; local++, pos++) {
			Position &p = _position[(size_t)pos];
			p.group = g;
			p.index = local;
			p.parity = local >= _group[g].data;
			int index = p.parity ? next_parity++ : next_data++;
			_order[(size_t)pos] = index;
			_convert[(size_t)index] = pos;
		}
	}

	for (int g = 0; g < G; g++) {
		ReedSolomon *rs = new ReedSolomon();
		_codecs.push_back(rs);
		if (rs->init(_group[g].data, _group[g].parity) != 0) {
			fprintf(stderr, "ERROR: rs initialization failed: %d %d\n",
				_group[g].data, _group[g].shards);
			// _laid_out stays false, so the next init goes through reset, which frees the codecs
			// made so far.
			return 253;
		}
	}

	mark_empty_groups();
	_laid_out = true;
	return 0;
}

void ErasureCode::mark(int index)
{
	if (index < 0 || index >= _shards) return;
	Position &p = _position[(size_t)_convert[(size_t)index]];
	if (p.received) return;
	p.received = true;
	Group &g = _group[(size_t)p.group];
	g.received++;
	// A group becomes ready once its arrivals, in any mix of data and parity, reach its data
	// count; duplicates and out-of-range indexes were ignored above.
	if (g.received >= g.data && !g.ready) {
		g.ready = true;
		_ready_groups++;
	}
}

int ErasureCode::decode(uint8_t *const *shards, const uint8_t *missing, int size)
{
	for (int g = 0; g < _groups; g++) {
		const Group &grp = _group[g];
		ReedSolomon *rs = _codecs[(size_t)g];
		std::vector<uint8_t *> &ptrs = rs->shard_pointers();
		std::vector<uint8_t> &marks = rs->erasures();
		// A codec whose arrays are shorter than the group is an error, unless the group holds no
		// data.
		if ((int)ptrs.size() < grp.shards || (int)marks.size() < grp.shards) {
			if (grp.data > 0) return -5;
			continue;
		}
		for (int local = 0; local < grp.shards; local++) {
			int pos = grp.start + local;
			int index = _order[(size_t)pos];
			_erasures[(size_t)pos] = missing[index] ? 1 : 0;
			// A shard flagged as present must have been registered through mark.
			if (!missing[index] && !_position[(size_t)pos].received) return -5;
			ptrs[(size_t)local] = shards[index];
			marks[(size_t)local] = _erasures[(size_t)pos];
		}
		if (rs->decode(size) != 0) return -5;
	}
	return 0;
}

int ErasureCode::encode(uint8_t *const *shards, int size)
{
	for (int g = 0; g < _groups; g++) {
		const Group &grp = _group[g];
		ReedSolomon *rs = _codecs[(size_t)g];
		// Groups without data or without parity have nothing to compute.
		if (grp.data == 0 || grp.parity == 0) continue;
		std::vector<uint8_t *> &ptrs = rs->shard_pointers();
		if ((int)ptrs.size() < grp.shards) return -5;
		for (int local = 0; local < grp.shards; local++)
			ptrs[(size_t)local] = shards[_order[(size_t)(grp.start + local)]];
		if (rs->encode(size) != 0) return -5;
	}
	return 0;
}

}
