// A small X client for the tests: one window over the whole screen with the
// keyboard focus, which reports on standard output what reaches it:
//   ready
//   button N down|up X Y
//   key KEYCODE down|up
//   char U+XXXX          (the character a key press types, Return as U+000A)
// It ends when its standard input ends or says "quit". Arguments WIDTH HEIGHT
// make the window smaller than the screen, at the top-left corner.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The character a keysym types, 0 for none.
unsigned long charOf(KeySym ks) {
  if (ks == XK_Return || ks == XK_KP_Enter) return '\n';
  if (ks == XK_Tab) return '\t';
  if ((ks >= 0x20 && ks <= 0x7e) || (ks >= 0xa0 && ks <= 0xff)) return ks;
  if ((ks & 0xff000000) == 0x01000000) return ks & 0x00ffffff;
  if (ks == XK_EuroSign) return 0x20ac;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  const int screen = DefaultScreen(d);
  Window root = RootWindow(d, screen);
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixel = BlackPixel(d, screen);
  const unsigned width =
      argc > 2 ? static_cast<unsigned>(std::atoi(argv[1])) : DisplayWidth(d, screen);
  const unsigned height =
      argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : DisplayHeight(d, screen);
  Window w = XCreateWindow(d, root, 0, 0, width, height, 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
  XStoreName(d, w, "tolvane-test-client");
  XSelectInput(
      d, w,
      ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask | StructureNotifyMask);
  XMapRaised(d, w);
  for (;;) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type == MapNotify) break;
  }
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  // Xlib loads its keyboard map at the first key it translates, and only
  // after that asks to hear of changes: a key the agent binds to a
  // character in between would read as nothing. Load it now, as any
  // application does when it starts.
  XkbKeycodeToKeysym(d, 8, 0, 0);
  XSync(d, False);
  std::printf("ready\n");
  std::fflush(stdout);

  pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {0, POLLIN, 0}};
  for (;;) {
    while (XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
      switch (ev.type) {
        case ButtonPress:
        case ButtonRelease:
          std::printf("button %u %s %d %d\n", ev.xbutton.button,
                      ev.type == ButtonPress ? "down" : "up", ev.xbutton.x_root, ev.xbutton.y_root);
          break;
        case KeyPress:
        case KeyRelease: {
          std::printf("key %u %s\n", ev.xkey.keycode, ev.type == KeyPress ? "down" : "up");
          if (ev.type == KeyPress) {
            char bytes[16];
            KeySym ks = NoSymbol;
            XLookupString(&ev.xkey, bytes, sizeof bytes, &ks, nullptr);
            if (const unsigned long c = charOf(ks)) std::printf("char U+%04lX\n", c);
          }
          break;
        }
        case MappingNotify: XRefreshKeyboardMapping(&ev.xmapping); break;
        default: break;
      }
    }
    std::fflush(stdout);
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) {
      char line[64];
      const ssize_t n = read(0, line, sizeof line - 1);
      if (n <= 0) break;
      line[n] = 0;
      if (std::strstr(line, "quit")) break;
    }
  }
  XCloseDisplay(d);
  return 0;
}
