// Coding groups of a frame, and frame units collecting and repairing the
// shards of one video frame.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "source/erasurecode.h"
#include "source/frameunit.h"
#include "source/rtpmessage.h"
#include "system/byteorder.h"

using namespace Brumeway;

namespace {

typedef std::vector<uint8_t> Bytes;

// One frame as the streaming server sends it: datagrams by shard index.
struct SentFrame {
	std::vector<Bytes> datagrams;
	Bytes frame_bytes;
	int data = 0;
	int parity = 0;
	uint16_t seq0 = 0;
};

struct FrameShape {
	uint32_t frame = 1;
	uint16_t seq0 = 100;
	int percent = 0;
	int bs = 64;
	uint8_t flags = 0;
};

// Data shards go out as headers plus payload; parity shards whole. Parity
// is computed over the shard areas, then the parity shards' own frame and
// fec_info fields are written over it (the receiver rewrites those fields
// in rebuilt shards).
SentFrame make_frame(const FrameShape &shape, const std::vector<Bytes> &payloads)
{
	SentFrame out;
	int D = (int)payloads.size();
	int P = fec_parity_shards(D, shape.percent);
	out.data = D;
	out.parity = P;
	out.seq0 = shape.seq0;
	std::vector<Bytes> areas((size_t)(D + P), Bytes((size_t)shape.bs, 0));
	for (int i = 0; i < D; i++) {
		VideoHeader v;
		v.sindex = 5;
		v.frame = shape.frame;
		v.flags = shape.flags;
		v.size = (uint16_t)payloads[i].size();
		v.fec_info = fec_make_info(D, i, shape.percent);
		System::ByteArray head;
		v.marshal(head);
		memcpy(areas[i].data(), head.data(), VIDEO_HEADER_SIZE);
		size_t room = std::min(payloads[i].size(), (size_t)shape.bs - VIDEO_HEADER_SIZE);
		std::copy(payloads[i].begin(), payloads[i].begin() + (long)room,
			areas[i].begin() + VIDEO_HEADER_SIZE);
		out.frame_bytes.insert(out.frame_bytes.end(), payloads[i].begin(), payloads[i].end());
	}
	ErasureCode ec;
	EXPECT_EQ(ec.init(D, P), 0);
	std::vector<uint8_t *> ptrs;
	for (Bytes &a : areas) ptrs.push_back(a.data());
	EXPECT_EQ(ec.encode(ptrs.data(), shape.bs), 0);
	for (int i = D; i < D + P; i++) {
		byteorder::putLe32(areas[i].data() + 4, shape.frame);
		byteorder::putLe32(areas[i].data() + 12, fec_make_info(D, i, shape.percent));
	}
	for (int i = 0; i < D + P; i++) {
		RtpHeader h;
		h.header = RTP_HEADER_MEDIA;
		h.type = RTP_TYPE_VIDEO;
		h.seq = (uint16_t)(shape.seq0 + i);
		h.bs = (uint16_t)shape.bs;
		h.sn = (uint16_t)i;
		System::ByteArray dg;
		h.marshal(dg);
		Bytes bytes(dg.data(), dg.data() + dg.size());
		if (i < D) {
			bytes.insert(bytes.end(), areas[i].begin(), areas[i].begin() + VIDEO_HEADER_SIZE);
			bytes.insert(bytes.end(), payloads[i].begin(), payloads[i].end());
		} else {
			bytes.insert(bytes.end(), areas[i].begin(), areas[i].end());
		}
		out.datagrams.push_back(bytes);
	}
	return out;
}

std::vector<Bytes> payloads_of(std::mt19937 &rng, const std::vector<int> &sizes)
{
	std::vector<Bytes> out;
	for (int s : sizes) {
		Bytes p((size_t)s);
		for (uint8_t &b : p) b = (uint8_t)rng();
		out.push_back(p);
	}
	return out;
}

int feed(FrameUnit &unit, const Bytes &datagram)
{
	return unit.add(new RtpPacket(datagram.data(), (int)datagram.size()));
}

Bytes output_of(const FrameUnit &unit)
{
	int n = unit.output(nullptr);
	if (n < 0) return Bytes();
	Bytes out((size_t)n + 1, 0xCC);
	EXPECT_EQ(unit.output(out.data()), n);
	EXPECT_EQ(out[(size_t)n], 0xCC) << "output wrote past its length";
	out.resize((size_t)n);
	return out;
}

}

//---------------------------------------------------------------------
// Coding groups
//---------------------------------------------------------------------
TEST(ErasureCodeLayout, GroupSizes)
{
	struct Case {
		int D, P;
		std::vector<std::pair<int, int>> groups;
	} cases[] = {
		{4, 2, {{4, 2}}},
		{1, 0, {{1, 0}}},
		{150, 50, {{75, 25}, {75, 25}}},
		{120, 30, {{80, 20}, {40, 10}}},
		// A last run of one shard borrows two data and two parity shards.
		{150, 51, {{74, 24}, {74, 25}, {2, 2}}},
	};
	for (const Case &c : cases) {
		ErasureCode ec;
		ASSERT_EQ(ec.init(c.D, c.P), 0);
		ASSERT_EQ(ec.groups(), (int)c.groups.size()) << c.D << "+" << c.P;
		for (int g = 0; g < ec.groups(); g++) {
			EXPECT_EQ(ec.group(g).data, c.groups[g].first) << c.D << "+" << c.P << " g" << g;
			EXPECT_EQ(ec.group(g).parity, c.groups[g].second) << c.D << "+" << c.P << " g" << g;
		}
		// Every shard index has exactly one position and back.
		for (int i = 0; i < c.D + c.P; i++) {
			EXPECT_EQ(ec.order(ec.convert(i)), i);
			EXPECT_EQ(ec.position(ec.convert(i)).parity, i >= c.D);
		}
	}
	ErasureCode empty;
	EXPECT_EQ(empty.init(0, 0), 0);
	EXPECT_EQ(empty.groups(), 0);
}

TEST(ErasureCodeLayout, ShardIndexesOfTwoGroups)
{
	ErasureCode ec;
	ASSERT_EQ(ec.init(150, 50), 0);
	struct {
		int index, group;
	} where[] = {
		{0, 0},
		{74, 0},
		{150, 0},
		{174, 0},
		{75, 1},
		{149, 1},
		{175, 1},
		{199, 1},
	};
	for (auto &w : where)
		EXPECT_EQ(ec.position(ec.convert(w.index)).group, w.group) << w.index;
}

TEST(ErasureCodeLayout, GroupReadyOnceItHoldsItsDataCount)
{
	ErasureCode ec;
	ASSERT_EQ(ec.init(150, 50), 0);
	EXPECT_FALSE(ec.ready());
	for (int i = 0; i < 74; i++) ec.mark(i);
	ec.mark(0);  // a repeat does not count
	EXPECT_EQ(ec.ready_groups(), 0);
	ec.mark(160);  // group 0's parity shard makes 75
	EXPECT_EQ(ec.ready_groups(), 1);
	for (int i = 175; i < 200; i++) ec.mark(i);
	for (int i = 75; i < 124; i++) ec.mark(i);
	EXPECT_FALSE(ec.ready());
	ec.mark(124);
	EXPECT_TRUE(ec.ready());
}

//---------------------------------------------------------------------
// Frame units
//---------------------------------------------------------------------
TEST(FrameUnitAssembly, SingleShardWithoutParityCompletesAtOnce)
{
	std::mt19937 rng(1);
	FrameShape shape;
	shape.frame = 77;
	SentFrame f = make_frame(shape, payloads_of(rng, {40}));
	FrameUnit unit;
	EXPECT_EQ(feed(unit, f.datagrams[0]), 0);
	EXPECT_EQ(unit.state(), FrameUnit::COMPLETE);
	EXPECT_EQ(unit.frame(), 77u);
	EXPECT_EQ(output_of(unit), f.frame_bytes);
	EXPECT_EQ(feed(unit, f.datagrams[0]), 1);
}

TEST(FrameUnitAssembly, AnyFourOfSixShardsComplete)
{
	std::mt19937 rng(2);
	FrameShape shape;
	shape.percent = 50;
	SentFrame f = make_frame(shape, payloads_of(rng, {48, 30, 48, 1}));
	ASSERT_EQ(f.parity, 2);
	for (int mask = 0; mask < 64; mask++) {
		if (__builtin_popcount(mask) != 4) continue;
		FrameUnit unit;
		for (int i = 0; i < 6; i++) {
			if (mask & (1 << i)) {
				EXPECT_EQ(feed(unit, f.datagrams[i]), 0);
			}
		}
		ASSERT_EQ(unit.state(), FrameUnit::COMPLETE) << mask;
		EXPECT_EQ(output_of(unit), f.frame_bytes) << mask;
	}
}

TEST(FrameUnitAssembly, RebuiltShardsCarryTheirHeaders)
{
	std::mt19937 rng(3);
	FrameShape shape;
	shape.frame = 0x01020304;
	shape.seq0 = 65534;  // the frame's sequence numbers wrap
	shape.percent = 50;
	SentFrame f = make_frame(shape, payloads_of(rng, {48, 20, 48, 7}));
	FrameUnit unit;
	for (int i : {0, 2, 4}) EXPECT_EQ(feed(unit, f.datagrams[i]), 0);
	EXPECT_EQ(unit.state(), FrameUnit::COLLECTING);
	EXPECT_EQ(feed(unit, f.datagrams[5]), 0);
	ASSERT_EQ(unit.state(), FrameUnit::COMPLETE);
	EXPECT_EQ(output_of(unit), f.frame_bytes);
	for (int i : {1, 3}) {
		const RtpPacket *p = unit.packet(i);
		ASSERT_NE(p, nullptr);
		EXPECT_EQ(p->rtp.header, 2);
		EXPECT_EQ(p->rtp.type, 'p');
		EXPECT_EQ(p->rtp.seq, (uint16_t)(shape.seq0 + i));
		EXPECT_EQ(p->rtp.bs, 0);
		EXPECT_EQ(p->video.frame, shape.frame);
		EXPECT_EQ(p->video.sindex, 5u);
		EXPECT_EQ(p->video.fec_info, fec_make_info(4, i, 50));
		EXPECT_EQ(p->size(), VIDEO_PAYLOAD_OFFSET + (int)p->video.size);
	}
}

TEST(FrameUnitAssembly, OutputLengthIsTheSumOfPayloads)
{
	std::mt19937 rng(4);
	FrameShape shape;
	shape.bs = 1016;
	SentFrame f = make_frame(shape, payloads_of(rng, {1000, 1000, 10}));
	FrameUnit unit;
	for (const Bytes &d : f.datagrams) EXPECT_EQ(feed(unit, d), 0);
	EXPECT_EQ(unit.output(nullptr), 2010);
	EXPECT_EQ(output_of(unit), f.frame_bytes);
	FrameUnit idle;
	EXPECT_EQ(idle.output(nullptr), -1);
}

TEST(FrameUnitAssembly, StrayShardsAreRefused)
{
	std::mt19937 rng(5);
	FrameShape shape;
	shape.percent = 50;
	SentFrame f = make_frame(shape, payloads_of(rng, {48, 48, 48, 48}));
	auto with_seq = [&](int index, int seq) {
		Bytes d = f.datagrams[(size_t)index];
		d[2] = (uint8_t)(seq >> 8);
		d[3] = (uint8_t)seq;
		return d;
	};
	Bytes other_bs = f.datagrams[2];
	other_bs[5] ^= 1;
	Bytes headers_only(f.datagrams[3].begin(), f.datagrams[3].begin() + 27);
	Bytes truncated_payload(f.datagrams[1].begin(), f.datagrams[1].end() - 1);

	struct {
		const char *what;
		Bytes datagram;
		int result;
	} cases[] = {
		{"seq says 3, index says 4", with_seq(4, shape.seq0 + 3), -4},
		{"seq before the frame", with_seq(0, shape.seq0 - 1), -3},
		{"seq past the frame", with_seq(5, shape.seq0 + 6), -3},
		{"block size differs", other_bs, -5},
		{"shorter than its headers", headers_only, -7},
		{"payload shorter than announced", truncated_payload, -7},
	};
	FrameUnit unit;
	ASSERT_EQ(feed(unit, f.datagrams[0]), 0);
	EXPECT_EQ(feed(unit, f.datagrams[0]), 2);
	for (auto &c : cases) EXPECT_EQ(feed(unit, c.datagram), c.result) << c.what;
	EXPECT_EQ(unit.received(), 1);
	// The refused shards count as missing; parity still completes the frame.
	for (int i : {2, 4, 5}) EXPECT_EQ(feed(unit, f.datagrams[i]), 0);
	ASSERT_EQ(unit.state(), FrameUnit::COMPLETE);
	EXPECT_EQ(output_of(unit), f.frame_bytes);
}

TEST(FrameUnitAssembly, FirstShardWithAnImpossibleLayoutFailsTheUnit)
{
	std::mt19937 rng(6);
	struct {
		const char *what;
		int data, percent, bs;
	} cases[] = {
		{"no data shards", 0, 0, 64},
		{"more than 1024 shards", 1000, 3, 64},
		{"block smaller than the video header", 1, 0, 15},
		{"datagram above the media limit", 1, 0, FrameUnit::MAX_DATAGRAM - 11},
	};
	for (auto &c : cases) {
		FrameShape shape;
		shape.bs = c.bs;
		shape.percent = c.percent;
		Bytes d(VIDEO_PAYLOAD_OFFSET, 0);
		d[0] = 2;
		d[1] = 'p';
		d[4] = (uint8_t)(c.bs >> 8);
		d[5] = (uint8_t)c.bs;
		byteorder::putLe32(d.data() + VIDEO_FEC_INFO_OFFSET, fec_make_info(c.data, 0, c.percent));
		FrameUnit unit;
		EXPECT_EQ(feed(unit, d), -1) << c.what;
		EXPECT_EQ(unit.state(), FrameUnit::FAILED) << c.what;
		EXPECT_EQ(feed(unit, d), 1) << c.what;
	}
	// The largest layouts still accepted.
	FrameShape edge;
	edge.bs = FrameUnit::MAX_DATAGRAM - 12;
	FrameUnit unit;
	SentFrame f = make_frame(edge, payloads_of(rng, {edge.bs - VIDEO_HEADER_SIZE}));
	EXPECT_EQ(feed(unit, f.datagrams[0]), 0);
	EXPECT_EQ(unit.state(), FrameUnit::COMPLETE);
}

// Checks that run once the frame is whole: each fails the unit with -6.
TEST(FrameUnitAssembly, InvalidFinishedFramesFail)
{
	std::mt19937 rng(7);
	FrameShape bad_flags;
	bad_flags.flags = 16;
	SentFrame flagged = make_frame(bad_flags, payloads_of(rng, {10}));

	// A received payload that claims more than the block size.
	FrameShape plain;
	SentFrame oversized = make_frame(plain, payloads_of(rng, {plain.bs + 1}));

	// A lost shard whose rebuilt size reaches past the coded area: its
	// payload ran on beyond the block and cannot be regenerated.
	FrameShape coded;
	coded.percent = 50;
	SentFrame spill = make_frame(coded, payloads_of(rng, {20, coded.bs, 20, 20}));

	FrameUnit a;
	EXPECT_EQ(feed(a, flagged.datagrams[0]), -6);
	EXPECT_EQ(a.state(), FrameUnit::FAILED);
	EXPECT_EQ(a.output(nullptr), -1);

	FrameUnit b;
	EXPECT_EQ(feed(b, oversized.datagrams[0]), -6);
	EXPECT_EQ(b.state(), FrameUnit::FAILED);

	FrameUnit c;
	for (int i : {0, 2, 3}) EXPECT_EQ(feed(c, spill.datagrams[i]), 0);
	EXPECT_EQ(feed(c, spill.datagrams[4]), -6);
	EXPECT_EQ(c.state(), FrameUnit::FAILED);
	EXPECT_EQ(c.output(nullptr), -1);
}

// Random frames: up to each group's parity lost, in any order, with
// repeats, the frame comes out byte-identical; with more lost in a group
// the unit never reports a frame.
TEST(FrameUnitAssembly, RandomFramesSurviveLossWithinParity)
{
	std::mt19937 rng(20240517);
	for (int round = 0; round < 160; round++) {
		int D = 1 + (int)(rng() % 300);
		FrameShape shape;
		shape.frame = rng();
		shape.seq0 = (uint16_t)rng();
		shape.percent = (int)(rng() % 61);
		shape.bs = VIDEO_HEADER_SIZE + 1 + (int)(rng() % 200);
		std::vector<int> sizes;
		for (int i = 0; i < D; i++) sizes.push_back((int)(rng() % (shape.bs - VIDEO_HEADER_SIZE + 1)));
		SentFrame f = make_frame(shape, payloads_of(rng, sizes));
		int S = f.data + f.parity;

		ErasureCode layout;
		ASSERT_EQ(layout.init(f.data, f.parity), 0);
		bool too_many = (round % 3 == 2) && f.parity > 0;
		std::vector<bool> lost((size_t)S, false);
		for (int g = 0; g < layout.groups(); g++) {
			const ErasureCode::Group &grp = layout.group(g);
			std::vector<int> members;
			for (int k = 0; k < grp.shards; k++) members.push_back(layout.order(grp.start + k));
			std::shuffle(members.begin(), members.end(), rng);
			int drop = grp.parity == 0 ? 0 : (int)(rng() % (grp.parity + 1));
			if (too_many && g == 0) {
				// One more than the group can bear, at least one of them data.
				drop = grp.parity + 1;
				std::partition(members.begin(), members.end(),
					[&](int idx) { return idx < f.data; });
			}
			for (int k = 0; k < drop; k++) lost[(size_t)members[(size_t)k]] = true;
		}

		std::vector<int> arrival;
		for (int i = 0; i < S; i++) {
			if (!lost[(size_t)i]) arrival.push_back(i);
		}
		std::shuffle(arrival.begin(), arrival.end(), rng);
		if (!arrival.empty()) arrival.push_back(arrival[rng() % arrival.size()]);

		FrameUnit unit;
		for (int i : arrival) {
			int r = feed(unit, f.datagrams[(size_t)i]);
			ASSERT_TRUE(r == 0 || r == 1 || r == 2) << "round " << round << " result " << r;
		}
		if (too_many) {
			EXPECT_EQ(unit.state(), FrameUnit::COLLECTING) << "round " << round;
			EXPECT_EQ(unit.output(nullptr), -1);
		} else {
			ASSERT_EQ(unit.state(), FrameUnit::COMPLETE)
				<< "round " << round << " D=" << D << " pct=" << shape.percent;
			ASSERT_EQ(output_of(unit), f.frame_bytes) << "round " << round;
		}
	}
}

// One unit serves frame after frame: frames of the same layout reuse its
// codecs, a new layout builds new ones, and shards rebuilt into pool storage
// still carry the bytes sent. Each frame loses different data shards, so
// stale arrivals or repair state left from the frame before would show.
TEST(FrameUnitAssembly, ResetUnitRepairsFrameAfterFrame)
{
	std::mt19937 rng(77);
	auto pool = std::make_shared<RtpPacketPool>(4112, 64);
	FrameUnit unit;
	const int layouts[][2] = {{20, 25}, {20, 25}, {20, 25}, {7, 50}, {20, 25}, {150, 20}, {150, 20}};
	int frame = 0;
	for (const auto &layout : layouts) {
		FrameShape shape;
		shape.frame = (uint32_t)++frame;
		shape.seq0 = (uint16_t)(frame * 400);
		shape.percent = layout[1];
		shape.bs = 96;
		SentFrame f = make_frame(shape, payloads_of(rng, std::vector<int>((size_t)layout[0], 80)));
		ASSERT_GT(f.parity, 0);
		// Half as many data shards lost as there is parity (what each
		// group can bear), from a different place each frame.
		int first = (int)(rng() % (uint32_t)f.data);
		std::vector<bool> lost((size_t)(f.data + f.parity), false);
		for (int k = 0, lostCount = 0; lostCount < std::max(1, f.parity / 2); k++) {
			int index = (first + k * 3) % f.data;
			if (!lost[(size_t)index]) {
				lost[(size_t)index] = true;
				lostCount++;
			}
		}
		unit.reset();
		EXPECT_EQ(unit.state(), FrameUnit::EMPTY);
		for (size_t i = 0; i < f.datagrams.size() && unit.state() != FrameUnit::COMPLETE; i++) {
			if (lost[i]) continue;
			RtpPacket *p = pool->make();
			p->data.ensure_room((int)f.datagrams[i].size());
			memcpy(p->data.storage(), f.datagrams[i].data(), f.datagrams[i].size());
			p->data.take_length((int)f.datagrams[i].size());
			ASSERT_EQ(unit.add(p), 0) << "frame " << frame << " shard " << i;
		}
		ASSERT_EQ(unit.state(), FrameUnit::COMPLETE) << "frame " << frame;
		EXPECT_EQ(unit.frame(), shape.frame);
		EXPECT_EQ(output_of(unit), f.frame_bytes) << "frame " << frame;
	}
}

// A frame with half as many parity shards as data shards, 96-byte shards.
static FrameShape half_parity(uint32_t frame, uint16_t seq0)
{
	FrameShape shape;
	shape.frame = frame;
	shape.seq0 = seq0;
	shape.percent = 50;
	shape.bs = 96;
	return shape;
}

// A frame's packets go back to their pool together: the storage given back
// last is handed out first, a batch of packets gets distinct storage, and
// a unit may let its packets go after everything else has dropped the pool
// (the last packet ends the pool while they are given back).
TEST(FrameUnitAssembly, PacketsGoBackToTheirPoolTogether)
{
	std::mt19937 rng(5);
	auto pool = std::make_shared<RtpPacketPool>(4112, 64);
	SentFrame f = make_frame(half_parity(3, 100), payloads_of(rng, std::vector<int>(4, 80)));
	auto fill = [&](FrameUnit &unit, int count) {
		RtpPacket *packets[8];
		pool->make(packets, count);
		for (int i = 0; i < count; i++) {
			for (int j = 0; j < i; j++) EXPECT_NE(packets[i]->data.storage(), packets[j]->data.storage());
			memcpy(packets[i]->data.storage(), f.datagrams[(size_t)i].data(), f.datagrams[(size_t)i].size());
			packets[i]->data.take_length((int)f.datagrams[(size_t)i].size());
			EXPECT_EQ(unit.add(packets[i]), 0);
		}
	};
	FrameUnit unit;
	fill(unit, 3);
	const uint8_t *last = unit.packet(2)->data.data();
	unit.reset();
	EXPECT_EQ(pool->idle(), 3);
	RtpPacket *again = pool->make();
	EXPECT_EQ(again->data.storage(), last);
	delete again;

	fill(unit, 4);
	ASSERT_EQ(unit.state(), FrameUnit::COMPLETE);
	std::weak_ptr<RtpPacketPool> watch = pool;
	pool.reset();
	EXPECT_FALSE(watch.expired());
	unit.reset();
	EXPECT_TRUE(watch.expired());
}

// A unit whose shards come from two pools and from no pool: each pool takes
// back its own, up to what it keeps, and every other packet is freed.
TEST(FrameUnitAssembly, MixedPacketsGoBackWhereTheyBelong)
{
	std::mt19937 rng(6);
	SentFrame f = make_frame(half_parity(4, 200), payloads_of(rng, std::vector<int>(6, 80)));
	auto small = std::make_shared<RtpPacketPool>(4112, 2);
	auto other = std::make_shared<RtpPacketPool>(4112, 8);
	auto into = [&](RtpPacket *p, size_t i) {
		p->data.ensure_room((int)f.datagrams[i].size());
		memcpy(p->data.storage(), f.datagrams[i].data(), f.datagrams[i].size());
		p->data.take_length((int)f.datagrams[i].size());
		return p;
	};
	FrameUnit unit;
	// shards 0-3 from the small pool, 4 from the other, 5 from none
	for (size_t i = 0; i < 4; i++) ASSERT_EQ(unit.add(into(small->make(), i)), 0);
	ASSERT_EQ(unit.add(into(other->make(), 4)), 0);
	ASSERT_EQ(unit.add(into(new RtpPacket(4112), 5)), 0);
	ASSERT_EQ(unit.state(), FrameUnit::COMPLETE);
	unit.reset();
	EXPECT_EQ(small->idle(), 2);
	EXPECT_EQ(other->idle(), 1);
	EXPECT_EQ(unit.packet(0), nullptr);
}
