// Ring: a first-in first-out queue on one reused array. It grows by
// doubling when full and never shrinks, so a steady stream of pushes and
// pops stops allocating once the longest backlog has been seen (a
// double-ended queue frees and allocates a node every few dozen elements).
// Not thread-safe: the owner locks.
#ifndef NETCORE_SOURCE_RING_H
#define NETCORE_SOURCE_RING_H

#include <stddef.h>

#include <utility>
#include <vector>

namespace Brumeway {

template <typename T>
class Ring {
public:
	// The capacity is rounded up to a power of two.
	explicit Ring(size_t capacity = 16) : _slots(roundUp(capacity)) {}

	bool empty() const { return _count == 0; }
	size_t size() const { return _count; }
	size_t capacity() const { return _slots.size(); }

	// The oldest element; the ring must not be empty.
	T &front() { return _slots[_head]; }

	void push_back(T value)
	{
		if (_count == _slots.size()) grow();
		_slots[(_head + _count) & mask()] = std::move(value);
		_count++;
	}

	// Takes the oldest element out; its slot is left holding a default
	// value, so nothing it owned stays alive in the ring.
	T pop_front()
	{
		T value = std::move(_slots[_head]);
		_slots[_head] = T();
		_head = (_head + 1) & mask();
		_count--;
		return value;
	}

	void clear()
	{
		while (_count > 0) pop_front();
		_head = 0;
	}

	// Calls f on each element, oldest first.
	template <typename F>
	void for_each(F f)
	{
		for (size_t i = 0; i < _count; i++) f(_slots[(_head + i) & mask()]);
	}

private:
	static size_t roundUp(size_t n)
	{
		size_t c = 2;
		while (c < n) c *= 2;
		return c;
	}
	size_t mask() const { return _slots.size() - 1; }

	void grow()
	{
		std::vector<T> bigger(_slots.size() * 2);
		for (size_t i = 0; i < _count; i++) bigger[i] = std::move(_slots[(_head + i) & mask()]);
		_slots.swap(bigger);
		_head = 0;
	}

	std::vector<T> _slots;
	size_t _head = 0;
	size_t _count = 0;
};

}  // namespace Brumeway

#endif
