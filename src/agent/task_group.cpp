#include "agent/task_group.h"

#include <pthread.h>

#include <system_error>
#include <thread>

namespace tolvane {

bool startDetachedThread(std::string_view name, std::function<void()> body) {
  try {
    std::thread t([name = std::string(name), body = std::move(body)] {
#if defined(__linux__)
      // Linux keeps 15 bytes of a thread's name.
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#endif
      body();
    });
    t.detach();
    return true;
  } catch (const std::system_error&) {
    return false;  // out of threads or memory: the caller refuses the work
  }
}

}  // namespace tolvane
