#!/usr/bin/env python3
# Asks a window to close as a window manager does when its user clicks the close button: the
# WM_DELETE_WINDOW client message. (xdotool windowclose destroys the window under its program.)
import sys

from Xlib import X, display, protocol

d = display.Display()
window = d.create_resource_object("window", int(sys.argv[1], 0))
event = protocol.event.ClientMessage(
    window=window,
    client_type=d.intern_atom("WM_PROTOCOLS"),
    data=(32, [d.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]),
)
window.send_event(event, event_mask=X.NoEventMask)
d.flush()
