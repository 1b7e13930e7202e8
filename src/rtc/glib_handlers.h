// Signal handlers whose data is a shared_ptr held by the closure itself:
// GLib keeps the closure alive while a handler runs and drops the pointer
// when the handler is disconnected or its object dies.
#pragma once

#include <glib-object.h>

#include <memory>

namespace tolvane::rtc::detail {

template <class T>
gulong connectShared(gpointer instance, const char* signal, GCallback handler, std::shared_ptr<T> data) {
  return g_signal_connect_data(
      instance, signal, handler, new std::shared_ptr<T>(std::move(data)),
      [](gpointer d, GClosure*) { delete static_cast<std::shared_ptr<T>*>(d); }, GConnectFlags(0));
}

}  // namespace tolvane::rtc::detail
