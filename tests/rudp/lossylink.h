// A seeded in-memory datagram link that drops, duplicates and reorders,
// driven by the caller's clock.
#ifndef TESTS_RUDP_LOSSYLINK_H
#define TESTS_RUDP_LOSSYLINK_H

#include <stdint.h>

#include <map>
#include <random>
#include <string>
#include <utility>

class LossyLink {
public:
	struct Config {
		double drop = 0.0;
		double duplicate = 0.0;
		uint32_t delay = 5;   // ms
		uint32_t jitter = 0;  // extra ms, uniformly drawn: reorders
	};

	LossyLink(uint32_t seed, const Config &config) : _random(seed), _config(config) {}

	void send(const char *data, size_t size, uint32_t now)
	{
		advance(now);
		if (chance(_config.drop)) return;
		int copies = chance(_config.duplicate) ? 2 : 1;
		for (int i = 0; i < copies; i++) {
			uint32_t jitter = _config.jitter ? (uint32_t)(_random() % (_config.jitter + 1)) : 0;
			_queue.emplace(std::make_pair(_clock + _config.delay + jitter, _order++),
				std::string(data, size));
		}
	}

	// hands every datagram due at now to deliver(data, size)
	template <typename Deliver>
	void deliver(uint32_t now, Deliver deliver)
	{
		advance(now);
		while (!_queue.empty() && _queue.begin()->first.first <= _clock) {
			std::string datagram = std::move(_queue.begin()->second);
			_queue.erase(_queue.begin());
			deliver(datagram.data(), datagram.size());
		}
	}

	size_t pending() const { return _queue.size(); }

private:
	// the caller's 32-bit clock may wrap; due times are kept unwrapped
	void advance(uint32_t now)
	{
		if (_started) _clock += (int64_t)(int32_t)(now - _last);
		_started = true;
		_last = now;
	}

	bool chance(double p)
	{
		return p > 0 && std::uniform_real_distribution<double>(0.0, 1.0)(_random) < p;
	}

	std::mt19937 _random;
	Config _config;
	uint64_t _order = 0;
	bool _started = false;
	uint32_t _last = 0;
	int64_t _clock = 0;
	std::map<std::pair<int64_t, uint64_t>, std::string> _queue;
};

#endif
