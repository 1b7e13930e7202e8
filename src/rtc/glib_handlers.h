// Signal handlers whose data is a shared_ptr held by the closure itself:
// GLib keeps the closure alive while a handler runs and drops the pointer
// when the handler is disconnected or its object dies.
#pragma once

#include <glib-object.h>

#include <memory>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace tolvane::rtc::detail {

// GLib's locks are invisible to ThreadSanitizer. Data that we hand to
// GStreamer and that its threads give back to our handlers is marked at both
// ends, so that the hand-over counts as the ordering it is.
inline void handOver([[maybe_unused]] void* p) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(p);
#endif
}
inline void takeOver([[maybe_unused]] void* p) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(p);
#endif
}

// A handler's view of its data: taken over from the thread that connected
// it on entry, and handed on at exit to whichever thread deletes it.
template <class T>
class handlerData {
 public:
  explicit handlerData(gpointer ud) : ud_(ud) { takeOver(ud_); }
  ~handlerData() { handOver(ud_); }
  handlerData(const handlerData&) = delete;
  handlerData& operator=(const handlerData&) = delete;
  const std::shared_ptr<T>& get() const { return *static_cast<std::shared_ptr<T>*>(ud_); }
  T& operator*() const { return *get(); }

 private:
  gpointer ud_;
};

// A copy of the shared_ptr that GLib holds for a handler or callback and
// deletes with dropSharedData.
template <class T>
gpointer newSharedData(std::shared_ptr<T> data) {
  auto* p = new std::shared_ptr<T>(std::move(data));
  handOver(p);
  return p;
}

template <class T>
void dropSharedData(gpointer ud) {
  takeOver(ud);
  delete static_cast<std::shared_ptr<T>*>(ud);
}

template <class T>
gulong connectShared(gpointer instance, const char* signal, GCallback handler,
                     std::shared_ptr<T> data) {
  return g_signal_connect_data(
      instance, signal, handler, newSharedData(std::move(data)),
      [](gpointer d, GClosure*) { dropSharedData<T>(d); }, GConnectFlags(0));
}

}  // namespace tolvane::rtc::detail
