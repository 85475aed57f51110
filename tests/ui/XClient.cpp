/*
 * Talks to an X server directly through Xlib, over one connection that the constructor opens and
 * the destructor closes. FindWindow yields the window id that SendDelete takes, and Grab copies
 * the root window's pixels. These three use the connection without testing it, so Connected() has
 * to be true before they are called.
 */
#include "XClient.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qiv::test {
namespace {
Display* D(void* d) { return static_cast<Display*>(d); }
}  // namespace

XClient::XClient(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

XClient::~XClient() {
  if (display_) XCloseDisplay(D(display_));
}

XClient::WindowId XClient::FindWindow(const std::string& title) const {
  Display* d = D(display_);
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, root, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  const Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  for (unsigned i = 0; i < count && !found; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, rest = 0;
    unsigned char* value = nullptr;
    // The length counts 32-bit units, so 1024 reads at most 4096 bytes of title. A window without
    // the property still gives Success but leaves value null, hence the second test.
    if (XGetWindowProperty(d, children[i], netName, 0, 1024, False, utf8, &type, &format, &items, &rest, &value) ==
            Success &&
        value) {
      if (std::string(reinterpret_cast<char*>(value), items) == title) found = children[i];
      XFree(value);
    }
  }
  if (children) XFree(children);
  return found;
}

void XClient::SendDelete(WindowId window) const {
  Display* d = D(display_);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server hands the event to the client that created the window. No
  // reply is awaited, so XFlush is what pushes the request out.
  XSendEvent(d, window, False, NoEventMask, &ev);
  XFlush(d);
}

XClient::Screen XClient::Grab() const {
  Display* d = D(display_);
  const Window root = DefaultRootWindow(d);
  XWindowAttributes a{};
  XGetWindowAttributes(d, root, &a);
  XImage* image = XGetImage(d, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  Screen s;
  if (!image) return s;
  s.width = a.width;
  s.height = a.height;
  s.pixels.reserve(static_cast<size_t>(a.width) * a.height);
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) s.pixels.push_back(static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF);
  XDestroyImage(image);
  return s;
}

}  // namespace qiv::test
