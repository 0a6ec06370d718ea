// A fixed ring with one producer thread and one consumer thread: the
// producer owns the write index, the consumer the read index, and the
// atomic count hands slots over between them.
#ifndef PLAYWIRE_PACKETRING_H
#define PLAYWIRE_PACKETRING_H

#include <atomic>
#include <utility>
#include <vector>

template <typename T>
class PacketRing {
public:
	explicit PacketRing(int capacity)
		: _slots(capacity > 0 ? capacity : 1), _read(0), _write(0), _count(0)
	{
	}
	PacketRing(const PacketRing &) = delete;
	PacketRing &operator=(const PacketRing &) = delete;

	int capacity() const { return (int)_slots.size(); }
	int size() const { return _count.load(std::memory_order_acquire); }
	bool empty() const { return size() == 0; }
	bool full() const { return size() >= capacity(); }

	// Producer side; false (item untouched) when full.
	bool push(T &&item)
	{
		if (full()) return false;
		_slots[_write] = std::move(item);
		_write = (_write + 1) % capacity();
		_count.fetch_add(1, std::memory_order_release);
		return true;
	}

	// Consumer side; false when empty. The slot is emptied so the ring holds
	// no owner of a packet it has handed out.
	bool pop(T &item)
	{
		if (empty()) return false;
		item = std::move(_slots[_read]);
		_slots[_read] = T();
		_read = (_read + 1) % capacity();
		_count.fetch_sub(1, std::memory_order_release);
		return true;
	}

private:
	std::vector<T> _slots;
	int _read;
	int _write;
	std::atomic<int> _count;
};

#endif
