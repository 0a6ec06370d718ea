#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "source/ring.h"

using Brumeway::Ring;

namespace {

// Pushes and pops in a pattern that wraps the ring and makes it grow while
// wrapped: the elements come out in the order they went in.
TEST(Ring, KeepsOrderAcrossWrapAndGrowth)
{
	const struct {
		size_t capacity;
		int rounds;
		int push;  // per round
		int pop;   // per round
	} cases[] = {
		{2, 50, 3, 2},    // grows from the smallest size, always wrapped
		{4, 100, 1, 1},   // steady: never grows
		{16, 10, 40, 7},  // grows several times with the head inside
		{16, 5, 16, 16},  // exactly full, then empty
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.capacity);
		Ring<int> ring(c.capacity);
		int next_in = 0, next_out = 0;
		for (int r = 0; r < c.rounds; r++) {
			for (int i = 0; i < c.push; i++) ring.push_back(next_in++);
			for (int i = 0; i < c.pop && !ring.empty(); i++) ASSERT_EQ(ring.pop_front(), next_out++);
			ASSERT_EQ(ring.size(), (size_t)(next_in - next_out));
		}
		std::vector<int> rest;
		ring.for_each([&rest](int v) { rest.push_back(v); });
		for (int v : rest) EXPECT_EQ(v, next_out++);
		EXPECT_EQ(next_out, next_in);
		EXPECT_EQ(ring.capacity() & (ring.capacity() - 1), 0u) << "a power of two";
	}
}

// What an element owns goes when it is popped or cleared, not when its slot
// is reused later.
TEST(Ring, PopAndClearReleaseWhatElementsOwn)
{
	Ring<std::shared_ptr<int>> ring(4);
	auto a = std::make_shared<int>(1), b = std::make_shared<int>(2);
	ring.push_back(a);
	ring.push_back(b);
	EXPECT_EQ(a.use_count(), 2);
	std::shared_ptr<int> out = ring.pop_front();
	out.reset();
	EXPECT_EQ(a.use_count(), 1);
	ring.clear();
	EXPECT_TRUE(ring.empty());
	EXPECT_EQ(b.use_count(), 1);
	ring.push_back(a);
	EXPECT_EQ(*ring.front(), 1);
}

}  // namespace
