// A test's stand-in for a compositing manager on an X11 display.
#ifndef TESTS_SUPPORT_COMPOSITOR_STANDIN_H
#define TESTS_SUPPORT_COMPOSITOR_STANDIN_H

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

namespace support {

// Poses as a compositing manager on $DISPLAY: owns the _NET_WM_CM_S<screen>
// selection while it lives, as a compositor does while it runs.
class CompositorStandIn {
public:
	CompositorStandIn()
	{
		int screen = 0;
		m_conn = xcb_connect(nullptr, &screen);
		if (xcb_connection_has_error(m_conn))
			return;
		xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_conn));
		for (int i = 0; i < screen && it.rem; ++i)
			xcb_screen_next(&it);
		m_window = xcb_generate_id(m_conn);
		xcb_create_window(m_conn, XCB_COPY_FROM_PARENT, m_window, it.data->root, 0, 0, 1, 1, 0,
			XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
		const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
		xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
			m_conn, xcb_intern_atom(m_conn, 0, uint16_t(name.size()), name.c_str()), nullptr);
		if (!atom)
			return;
		m_selection = atom->atom;
		std::free(atom);
		xcb_set_selection_owner(m_conn, m_window, m_selection, XCB_CURRENT_TIME);
		xcb_get_selection_owner_reply_t *owner = xcb_get_selection_owner_reply(
			m_conn, xcb_get_selection_owner(m_conn, m_selection), nullptr);
		m_owns = owner && owner->owner == m_window;
		std::free(owner);
	}
	~CompositorStandIn()
	{
		// Given up before the connection goes, so that the server has
		// dropped it when this returns.
		if (m_owns) {
			xcb_set_selection_owner(m_conn, XCB_NONE, m_selection, XCB_CURRENT_TIME);
			std::free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr));
		}
		xcb_disconnect(m_conn);
	}
	CompositorStandIn(const CompositorStandIn &) = delete;
	CompositorStandIn &operator=(const CompositorStandIn &) = delete;

	bool owns() const { return m_owns; }

private:
	xcb_connection_t *m_conn = nullptr;
	xcb_window_t m_window = 0;
	xcb_atom_t m_selection = 0;
	bool m_owns = false;
};

}  // namespace support

#endif
