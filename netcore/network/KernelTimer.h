// KernelTimer: timers named by integer ids, each with a tag, on a 1 ms
// timing wheel; every expiry is reported to one callback. It belongs to the
// thread that calls run.
#ifndef NETCORE_NETWORK_KERNELTIMER_H
#define NETCORE_NETWORK_KERNELTIMER_H

#include <unordered_map>
#include <vector>

#include "system/itimer.h"

namespace NetKit {

class KernelTimer {
public:
	typedef void (*Callback)(void *object, int id, int tag);

	// ids 0 .. reserved - 1 exist from the start and are never freed
	KernelTimer(Callback callback, void *object, int reserved);
	virtual ~KernelTimer();

	KernelTimer(const KernelTimer &) = delete;
	KernelTimer &operator=(const KernelTimer &) = delete;

	// a new id at or above reserved; -1 when none is left
	int create(int tag);

	// a reserved id is only stopped; any other is stopped and forgotten.
	// 0 done, -1 unknown id
	int kill(int id);

	// repeat 0 or less runs without end; -1 unknown id, else 0
	int start(int id, int period, int repeat);
	int stop(int id);
	int set_tag(int id, int tag);

	bool check_exists(int id) const;
	bool check_started(int id) const;

	// advances to the wall-clock ms `now`, reporting every expiry
	void run(IINT64 now);

protected:
	struct Node {
		itimer_evt evt;
		int id;
		int tag;
		int repeat;
	};

	Node *find(int id) const;
	Node *new_node(int id, int tag);
	void delete_node(Node *node);
	static void on_expired(void *data, void *user);

protected:
	Callback _cb_fn;
	void *_cb_obj;
	itimer_mgr _timer_mgr;
	int _index;
	int _reserved;
	bool _running;
	std::unordered_map<int, Node *> _timer_map;
	std::vector<Node *> _static_nodes;
	std::vector<Node *> _pending_remove;  // killed during a run, freed after it
};

}  // namespace NetKit

#endif
