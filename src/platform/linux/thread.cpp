#include "platform/thread.hpp"

#include <pthread.h>

namespace pelvorn::platform {

void set_current_thread_name(std::string_view name) {
  const std::string os = os_thread_name(name);
  pthread_setname_np(pthread_self(), os.c_str());
}

}  // namespace pelvorn::platform
