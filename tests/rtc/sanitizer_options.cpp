// Sanitizer defaults of the WebRTC tests (an environment setting still wins).
//
// GLib leaks its old quark table on purpose whenever the table grows, and
// GStreamer makes it grow. GLib has no frame pointers, so the leak's stack
// shows where it comes from only with the slow unwinder; the suppression
// then matches only allocations made while libraries load.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
//
// OpenSSL gives every thread that draws random bytes two DRBGs of its own
// (public and private) and every thread that touches its error queue a queue
// of its own, all freed when that thread stops; GStreamer's DTLS element
// makes them on streaming threads that can still be winding down when the
// test process ends.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:_dl_init\n"
         "leak:RAND_get0_public\n"
         "leak:RAND_get0_private\n"
         "leak:ERR_clear_error\n";
}
