#pragma once
// Launches and small utilities shared by the helper and reader tests.
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_engine.hpp"
#include "vornet-pdf/helper.hpp"
#include "kestrin_build_paths.hpp"

namespace vornet_pdf::testing {

inline helper::Launch fake_process(const std::string& mode, std::vector<std::string> extra = {}) {
  std::vector<std::string> args{mode};
  args.insert(args.end(), extra.begin(), extra.end());
  return helper::HelperCommand{PDF_FAKE_HELPER, args};
}

inline helper::Launch fake_in_process(std::shared_ptr<FakeCounters> counters) {
  return std::make_shared<const std::function<std::unique_ptr<serve::Engine>()>>(
      [counters] { return std::make_unique<FakeEngine>(counters); });
}

inline helper::Document text_document(const std::string& text) {
  return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

// The process ids that fake helpers left as file names in `dir`.
inline std::vector<pid_t> pids_in(const std::filesystem::path& dir) {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") == std::string::npos) out.push_back(std::stoi(name));
  }
  return out;
}

// The process ids in `dir` once a fake helper has left one, waiting up to
// about ten seconds; none when it never did.
inline std::vector<pid_t> wait_for_pids(const std::filesystem::path& dir) {
  std::vector<pid_t> pids;
  for (int i = 0; i < 1000 && pids.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pids = pids_in(dir);
  }
  return pids;
}

// True once no process with that id exists (it was killed and reaped).
inline bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace vornet_pdf::testing
