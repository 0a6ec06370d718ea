/*
 * Keeps timers in two stores: ids below the reserved count are nodes made up front in a vector,
 * and higher ids live in a map filled by create. Each node's wheel event calls on_expired, which
 * passes the id and current tag to the single callback. kill holds back freeing map nodes while
 * run is inside the wheel, and run frees them once the wheel returns.
 */
#include "network/KernelTimer.h"

namespace NetKit {

KernelTimer::KernelTimer(Callback callback, void *object, int reserved) : _cb_fn(callback), _cb_obj(object), _index(0), _reserved(reserved < 0 ? 0 : reserved),
																		  _running(false)
{
	itimer_mgr_init(&_timer_mgr, 0, 1);
	// so that the first id handed out is the first one above the reserved
	_index = _reserved - 1;
	_static_nodes.reserve((size_t)_reserved);
	for (int id = 0; id < _reserved; id++) {
		_static_nodes.push_back(new_node(id, -1));
	}
}

KernelTimer::~KernelTimer()
{
	for (auto &item : _timer_map) {
		delete_node(item.second);
	}
	_timer_map.clear();
	for (Node *node : _pending_remove) {
		delete_node(node);
	}
	_pending_remove.clear();
	for (Node *node : _static_nodes) {
		delete_node(node);
	}
	_static_nodes.clear();
	itimer_mgr_destroy(&_timer_mgr);
}

KernelTimer::Node *KernelTimer::new_node(int id, int tag)
{
	Node *node = new Node;
	itimer_evt_init(&node->evt, on_expired, this, node);
	node->id = id;
	node->tag = tag;
	node->repeat = 0;
	return node;
}

void KernelTimer::delete_node(Node *node)
{
	itimer_evt_destroy(&node->evt);
	delete node;
}

KernelTimer::Node *KernelTimer::find(int id) const
{
	if (id < 0) return NULL;
	if (id < _reserved) return _static_nodes[(size_t)id];
	auto it = _timer_map.find(id);
	return (it == _timer_map.end()) ? NULL : it->second;
}

int KernelTimer::create(int tag)
{
	// Refuses while fewer ids are free than the margin, so the probing loop below always finds a
	// free id and ends.
	if ((IINT64)_timer_map.size() >= (IINT64)0x7FFFFFF0 - _reserved) return -1;
	IINT64 id = (IINT64)_index + 1;
	// Ids continue upward from the last one handed out and wrap back to reserved past INT_MAX;
	// e.g. with 1024 reserved, the first create gives 1024 and the next 1025. After a wrap the
	// loop skips ids still in use.
	if (id < _reserved || id > 0x7FFFFFFF) id = _reserved;
	while (_timer_map.find((int)id) != _timer_map.end()) {
		id = (id >= 0x7FFFFFFF) ? _reserved : id + 1;
	}
	_index = (int)id;
	_timer_map[(int)id] = new_node((int)id, tag);
	return (int)id;
}

int KernelTimer::kill(int id)
{
	Node *node = find(id);
	if (node == NULL) return -1;
	itimer_evt_stop(&_timer_mgr, &node->evt);
	// Reserved nodes stay in the vector for reuse, so killing one only stops it.
	if (id < _reserved) return 0;
	_timer_map.erase(id);
	if (_running) {
		// the wheel still touches the event of the timer whose callback
		// is running, so nodes killed now are freed once the run is over
		_pending_remove.push_back(node);
		return 0;
	}
	delete_node(node);
	return 0;
}

int KernelTimer::start(int id, int period, int repeat)
{
	Node *node = find(id);
	if (node == NULL) return -1;
	node->repeat = repeat;
	// A period below 1 is raised to 1 ms, and a repeat of 0 or less is passed to the wheel as 0.
	IUINT32 ms = (period < 1) ? 1u : (IUINT32)period;
	itimer_evt_start(&_timer_mgr, &node->evt, ms, (repeat <= 0) ? 0 : repeat);
	return 0;
}

int KernelTimer::stop(int id)
{
	Node *node = find(id);
	if (node == NULL) return -1;
	itimer_evt_stop(&_timer_mgr, &node->evt);
	return 0;
}

int KernelTimer::set_tag(int id, int tag)
{
	Node *node = find(id);
	if (node == NULL) return -1;
	node->tag = tag;
	return 0;
}

bool KernelTimer::check_exists(int id) const
{
	return find(id) != NULL;
}

bool KernelTimer::check_started(int id) const
{
	Node *node = find(id);
	return node != NULL && node->evt.mgr != NULL;
}

void KernelTimer::on_expired(void *data, void *user)
{
	KernelTimer *self = (KernelTimer *)data;
	Node *node = (Node *)user;
	if (self->_cb_fn) self->_cb_fn(self->_cb_obj, node->id, node->tag);
}

void KernelTimer::run(IINT64 now)
{
	_running = true;
	itimer_mgr_run(&_timer_mgr, (IUINT32)now);
	_running = false;
	for (Node *node : _pending_remove) {
		delete_node(node);
	}
	_pending_remove.clear();
}

}  // namespace NetKit
