// File dialogs and the desktop opener, driven through fake programs written
// by the tests: a dialog script answers like zenity, an opener script records
// the arguments it was given.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "test_util.hpp"
#include "vornet-desktop/picker.hpp"
#include "vornet-desktop/web_link.hpp"

namespace vornet::desktop {
namespace {

namespace fs = std::filesystem;
using picker_process::Outcome;
namespace outcome = picker_process::outcome;

fs::path script(const fs::path& folder, const std::string& name, const std::string& body) {
  const fs::path path = folder / name;
  // The interpreter line and the execute bits set below let the file be started directly as a
  // program.
  testing::write_text(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
  return path;
}

// Polls every 5 ms for about 5 s. On timeout it returns Running, which matches no expected answer,
// so a stuck dialog fails its test instead of blocking the run.
Outcome finish(picker_process::Picker& picker) {
  for (int i = 0; i < 1000; ++i) {
    Outcome answer = picker.poll();
    if (!std::holds_alternative<outcome::Running>(answer)) return answer;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return outcome::Running{};
}

std::string failure_text(const Outcome& answer) {
  // Outcome can hold a Failure beside the dialog answers. Any other alternative gives "no
  // failure", which the caller replaces for a chosen path or a cancellation; a dialog still
  // running keeps it and fails the comparison.
  const auto* failure = std::get_if<app::Failure>(&answer);
  return failure ? failure->text() : "no failure";
}

TEST(Dialogs, AnswersOfTheDialogProgram) {
  kit::IsolatedHome home;
  const std::string long_path = "/" + std::string(4094, 'a');  // 4,095 bytes
  struct Case {
    std::string body;
    std::string expected;  // "chosen:<path>", "cancelled" or the failure text
  };
  // Status 0 with one absolute path is a choice, with or without a final newline. Empty output and
  // status 1 both mean cancelled; other statuses and signals are failures. The newline counts
  // towards the limit: 4,095 bytes plus newline make 4,096 and pass, one letter more makes 4,097.
  // The last case writes 200,000 bytes, more than a Linux pipe holds by default, so waiting for
  // the exit before reading would stall.
  const std::vector<Case> cases = {
      {"echo /home/u/plan.pdf", "chosen:/home/u/plan.pdf"},
      {"printf '/home/u/a b.pdf'", "chosen:/home/u/a b.pdf"},
      {"exit 1", "cancelled"},
      {"echo", "cancelled"},
      {"exit 5", "picker.failed: picker exited with exit status: 5"},
      {"kill -9 $$", "picker.failed: picker exited with signal: 9"},
      {"echo relative/name.pdf", "picker.failed: picker answered no file path"},
      {"printf '/a\\n/b\\n'", "picker.failed: picker answered no file path"},
      {"printf '" + long_path + "\\n'", "chosen:" + long_path},
      {"printf '" + long_path + "a\\n'", "picker.failed: picked path exceeds 4096 bytes"},
      {"head -c 200000 /dev/zero | tr '\\0' x", "picker.failed: picked path exceeds 4096 bytes"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto program = script(home.root(), "dialog" + std::to_string(i), cases[i].body + "\n");
    auto picker = dialog::Dialogs{program}.spawn(OpenPrompt{"Open", "Projects"});
    ASSERT_TRUE(picker.has_value()) << picker.error().text();
    const Outcome answer = finish(*picker);
    std::string got = failure_text(answer);
    if (const auto* chosen = std::get_if<outcome::Chosen>(&answer)) got = "chosen:" + chosen->path.native();
    if (std::holds_alternative<outcome::Cancelled>(answer)) got = "cancelled";
    EXPECT_EQ(got, cases[i].expected) << cases[i].body;
  }
}

TEST(Dialogs, PassesPromptAndNameAsSingleArguments) {
  kit::IsolatedHome home;
  const fs::path log = home.root() / "argv";
  // The script logs one argument per line, so an argument split at a space would show up as extra
  // lines. Printing the path comes last, after the log is complete.
  const auto program = script(home.root(), "zenity",
                              "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.native() + "'; done\necho /x.png\n");
  // The semicolon and $HOME would be acted on if a shell parsed the command line. They have to
  // arrive unchanged inside the single --title argument.
  auto picker = dialog::Dialogs{program}.save_png("Save; rm -rf $HOME");
  ASSERT_TRUE(picker.has_value());
  ASSERT_TRUE(std::holds_alternative<outcome::Chosen>(finish(*picker)));
  EXPECT_EQ(testing::read_text(log),
            "--file-selection\n--save\n--title=Save; rm -rf $HOME\n--filename=Kestrin.png\n");
}

TEST(Dialogs, MissingProgramFailsToStart) {
  // A program that cannot be started is reported by spawn itself, so there is no picker to poll.
  auto picker = dialog::Dialogs{"/nonexistent/zenity"}.spawn(OpenPrompt{"Open", ""});
  ASSERT_FALSE(picker.has_value());
  EXPECT_EQ(picker.error().code(), "picker.failed");
}

TEST(Dialogs, DroppingAnOpenDialogEndsItsProcess) {
  kit::IsolatedHome home;
  const fs::path pid_file = home.root() / "pid";
  // exec keeps the shell's process id for sleep, so the id written to the file is that of the
  // long-running process. Without it sleep would be a child with another id.
  const auto program = script(home.root(), "slow", "echo $$ > '" + pid_file.native() + "'\nexec sleep 30\n");
  pid_t pid = 0;
  {
    auto picker = dialog::Dialogs{program}.spawn(OpenPrompt{"Open", ""});
    ASSERT_TRUE(picker.has_value());
    // The shell creates the file before echo fills it, so the loop waits for content and not for
    // existence, for at most about 2 s.
    for (int i = 0; i < 400 && testing::read_text(pid_file).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid = std::stoi(testing::read_text(pid_file));
    // Still running here shows that the process did not end by itself, which the check after the
    // scope could not tell apart from being ended by the picker's destructor.
    EXPECT_TRUE(std::holds_alternative<outcome::Running>(picker->poll()));
  }
  // Killed and reaped: the process id no longer names a process of ours.
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST(WebLinks, AcceptedAddresses) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://example.com/a?b=c", true},
      {"HTTP://EXAMPLE.COM", true},
      {"http://", false},
      {"https:///path", false},
      {"https:/", false},
      {"ftp://example.com", false},
      {"javascript:alert(1)", false},
      {"https://exa mple.com", false},
      {"https://example.com/\tx", false},
      {"https://example.com/\xC2\xA0x", false},
      {"https://example.com/\xC2\x85x", false},
      {"https://example.com/" + std::string(2048 - 20, 'a'), true},
      {"https://example.com/" + std::string(2049 - 20, 'a'), false},
  };
  for (const auto& [text, accepted] : cases) {
    EXPECT_EQ(web_link::web_address(text).has_value(), accepted) << text;
  }
  // The accepted address comes back as written; checking the scheme does not lower its case.
  EXPECT_EQ(*web_link::web_address("HTTPS://Example.com/X"), "HTTPS://Example.com/X");
}

TEST(WebLinks, OpenerGetsExactlyOneArgument) {
  kit::IsolatedHome home;
  const fs::path log = home.root() / "opened";
  // The opener logs its argument count before the first argument, so an address split in two would
  // not begin with "1|".
  const auto opener = script(home.root(), "xdg-open",
                             "printf '%s|%s\\n' \"$#\" \"$1\" >> '" + log.native() + "'\n");
  ASSERT_TRUE(web_link::open("https://example.com/a'b;$(id)`x`", opener).has_value());
  EXPECT_EQ(web_link::open("javascript:alert(1)", opener).error(), "Only web links can be opened");
  // rfind with position 0 tests for a prefix. The rest of the message is left open, as it depends
  // on the cause.
  EXPECT_EQ(web_link::open("https://x.org", "/nonexistent/opener").error().rfind("Cannot open the link: ", 0), 0u);
  // open does not wait for the opener to finish, so the log may still be empty when it returns.
  for (int i = 0; i < 400 && testing::read_text(log).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Quote, semicolon, dollar and backquote arrive percent-encoded while the parentheses stay. The
  // single line also shows that the refused javascript address never reached the opener.
  EXPECT_EQ(testing::read_text(log), "1|https://example.com/a%27b%3B%24(id)%60x%60\n");
}

TEST(BundledDocuments, FoundBesideTheInstallTree) {
  kit::IsolatedHome home;
  // The search goes from the program's own path, bin/kestrin, to share/kestrin under the same
  // root. find answers only with a file that exists, so the first call finds nothing.
  const fs::path program = home.root() / "bin" / "kestrin";
  testing::write_text(program, "");
  using bundled_documents::Document;
  EXPECT_FALSE(bundled_documents::find(Document::Notices, program).has_value());
  testing::write_text(home.root() / "share" / "kestrin" / "THIRD-PARTY-NOTICES.txt", "notices");
  EXPECT_EQ(bundled_documents::find(Document::Notices, program),
            home.root() / "share" / "kestrin" / "THIRD-PARTY-NOTICES.txt");
  // The licence was not written in this tree, so open reports that instead of starting the given
  // opener.
  EXPECT_EQ(bundled_documents::open(Document::LicenseAgreement, "/bin/true", program).error(),
            "This build does not include that document");
}

}  // namespace
}  // namespace vornet::desktop
