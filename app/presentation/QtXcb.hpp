// Qt's own connection to the X server, and atoms interned on a connection.
#pragma once

#include <xcb/xcb.h>

namespace quorvi::app::qt_xcb {

// The connection Qt's xcb platform holds; null without an application or on another platform.
xcb_connection_t* qtConnection();

// The atom named `name`, interned when new; XCB_ATOM_NONE when the server gives none.
xcb_atom_t atom(xcb_connection_t* connection, const char* name);

}  // namespace quorvi::app::qt_xcb
