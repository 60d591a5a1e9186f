#include "vornet-desktop/picker.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

namespace vornet::desktop::picker_process {

using app::Failure;
using app::FailureCode;

namespace {

Failure failed(std::string_view cause) { return Failure(FailureCode::PickerFailed).with_cause(cause); }

// zenity's answer for "the user closed the dialog without choosing".
constexpr int kCancelled = 1;

}  // namespace

std::expected<Picker, Failure> Picker::native(const std::vector<std::string>& argv) {
  auto child = process::Child::spawn(argv, process::Input::Inherit, process::Output::Pipe);
  if (!child) return std::unexpected(failed(child.error().text));
  const int fd = child->output().get();
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return Picker(std::move(*child));
}

bool Picker::drain() {
  char buffer[1024];
  while (child_.output().valid()) {
    const ssize_t n = ::read(child_.output().get(), buffer, sizeof buffer);
    if (n > 0) {
      // Keep one byte past the limit so an over-long answer shows.
      const std::size_t room = kAnswerLimit + 1 - std::min(answer_.size(), kAnswerLimit + 1);
      answer_.append(buffer, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
      if (answer_.size() > kAnswerLimit) overflow_ = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // nothing more now (EAGAIN), end of output, or an error
  }
  return !overflow_;
}

Outcome Picker::poll() {
  // Reading while the child runs keeps a chatty child from blocking on a full pipe.
  drain();
  auto exited = child_.try_wait();
  if (!exited) return failed(exited.error().text);
  if (!*exited) return outcome::Running{};
  const process::Exit exit = **exited;
  // Whatever the child wrote before it ended is in the pipe now.
  drain();
  child_.output().reset();
  if (exit.signal == 0 && exit.code == kCancelled) return outcome::Cancelled{};
  if (!exit.success()) return failed(fmt::format("picker exited with {}", exit.describe()));
  if (overflow_) return failed("picked path exceeds 4096 bytes");
  std::string answer = std::move(answer_);
  if (!answer.empty() && answer.back() == '\n') answer.pop_back();
  if (answer.empty()) return outcome::Cancelled{};
  // A dialog answers one absolute path; anything else is not a choice we can use.
  if (answer.front() != '/' || answer.find('\n') != std::string::npos || answer.find('\0') != std::string::npos) {
    return failed("picker answered no file path");
  }
  return outcome::Chosen{std::filesystem::path(std::move(answer))};
}

}  // namespace vornet::desktop::picker_process

namespace vornet::desktop::dialog {

namespace {

std::vector<std::string> open_arguments(const std::filesystem::path& program, const OpenPrompt& prompt) {
  std::vector<std::string> argv{program.native(), "--file-selection", "--title=" + prompt.title};
  if (!prompt.filter.empty()) {
    // The named filter shows the kinds the viewer opens (either case of the
    // extension); "*" stays offered, as files are recognised by content.
    std::string patterns;
    for (const char* ext : {"bimx", "skp", "pdf"}) {
      std::string upper(ext);
      for (char& c : upper) c = char(c - 'a' + 'A');
      patterns += fmt::format(" *.{} *.{}", ext, upper);
    }
    std::string name = prompt.filter;
    std::replace(name.begin(), name.end(), '|', '/');  // "|" separates the name from the patterns
    argv.push_back("--file-filter=" + name + " |" + patterns);
    argv.push_back("--file-filter=*");
  }
  return argv;
}

}  // namespace

std::expected<Picker, app::Failure> Dialogs::spawn(const OpenPrompt& prompt) const {
  return Picker::native(open_arguments(program, prompt));
}

std::expected<Picker, app::Failure> Dialogs::save_sheet(const std::string& prompt,
                                                        const std::string& default_name) const {
  return Picker::native(
      {program.native(), "--file-selection", "--save", "--title=" + prompt, "--filename=" + default_name});
}

std::expected<Picker, app::Failure> Dialogs::save_png(const std::string& prompt) const {
  return save_sheet(prompt, std::string(kDefaultStillName));
}

}  // namespace vornet::desktop::dialog
