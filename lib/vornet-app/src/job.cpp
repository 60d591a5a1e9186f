/*
 * Names the calling thread, cutting the name to the 15 bytes Linux accepts.
 */
#include "vornet-app/job.hpp"

#include <pthread.h>

namespace vornet::app {

void name_this_thread(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace vornet::app
