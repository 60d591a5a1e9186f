// The discovery folder and record: creation, claims against live and stale
// viewers, atomic publication and strict reading.
#include <fcntl.h>
#include <fstream>
#include <future>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kit/temp_env.hpp"
#include "vornet-control/discovery.hpp"
#include "vornet-control/endpoint.hpp"

namespace d = vornet::control::endpoint::discovery;
namespace ep = vornet::control::endpoint;

namespace {

// The temporary stream is destroyed at the end of this statement, so the text is flushed and the
// file closed before the caller goes on to read it. Opening it truncates, which lets a test
// rewrite the same path case after case.
void write_text(const std::filesystem::path& p, const std::string& text) { std::ofstream(p.string()) << text; }

// A socket file nobody listens on, as a viewer that died leaves it.
void stale_socket(const std::filesystem::path& p) {
  // Closing a bound Unix socket does not remove its file. With no listen() and the descriptor
  // closed, the path stays on disk but connecting to it is refused.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, p.c_str());
  // A failed ASSERT returns from this helper only; the calling test is marked as failed but
  // carries on.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

}  // namespace

// TMPDIR where it names a folder, else the session's runtime folder, which
// is where a Linux session keeps per-user private files.
TEST(Discovery, FolderComesFromAnAbsoluteTmpdirOrTheRuntimeFolder) {
  using Env = std::optional<std::string>;
  struct Case {
    Env tmpdir, runtime;
    const char* folder;  // nullptr: no folder
  };
  // An empty Env stands for a variable without a value. TMPDIR wins when both are absolute, and a
  // relative value counts as absent: "relative/tmp" with "/run/user/1000" gives the runtime
  // folder, while "relative/tmp" alone gives no folder.
  const Case cases[] = {
      {{}, {}, nullptr},
      {"relative/tmp", {}, nullptr},
      {{}, "relative/run", nullptr},
      {"/somewhere", {}, "/somewhere/kestrin"},
      {"/somewhere", "/run/user/1000", "/somewhere/kestrin"},
      {{}, "/run/user/1000", "/run/user/1000/kestrin"},
      {"relative/tmp", "/run/user/1000", "/run/user/1000/kestrin"},
  };
  for (const auto& c : cases) {
    // Both guards live for one pass of the loop, so each row sets up its own pair of variables.
    kit::ScopedEnv tmpdir("TMPDIR", c.tmpdir);
    kit::ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
    const auto got = d::folder();
    if (c.folder) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, c.folder);
    } else {
      // The message is the same for a relative value as for a missing one.
      EXPECT_EQ(got.error(), "No private runtime folder: TMPDIR is not set");
    }
  }
}

TEST(Discovery, PrepareCreatesAndChecksThePrivateFolder) {
  kit::TempDir dir;
  const auto folder = dir / "kestrin";
  ASSERT_TRUE(d::prepare(folder));
  // lstat does not follow links, so this looks at the entry itself. The 0777 mask below drops the
  // file type bits.
  struct stat st{};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_TRUE(d::prepare(folder));  // an existing good folder is fine
  ::chmod(folder.c_str(), 0750);
  // Group access alone is enough for a refusal: prepare reports a wrong mode on an existing folder
  // and does not tighten it.
  EXPECT_EQ(d::prepare(folder).error(), folder.string() + " must be a folder only you can open (mode 0700)");
  const auto link = dir / "link";
  ::chmod(folder.c_str(), 0700);
  // The target is back at 0700 by now, so being a link is the only reason left to refuse it.
  std::filesystem::create_directory_symlink(folder, link);
  EXPECT_EQ(d::prepare(link).error(), link.string() + " must be a folder only you can open (mode 0700)");
  // Only the last path component may be missing; prepare does not create parents. rfind(prefix, 0)
  // == 0 tests that the text starts with the prefix.
  EXPECT_EQ(d::prepare(dir / "no" / "parents").error().rfind("Cannot create ", 0), 0u);
}

TEST(Discovery, ClaimClearsStaleFilesButNeverTakesOverALiveViewer) {
  kit::TempDir dir;
  const auto folder = dir / "kestrin";
  ASSERT_TRUE(d::prepare(folder));
  // Sets up what a dead viewer leaves: a socket nobody serves and a record pointing at it. A
  // successful claim has to remove both.
  stale_socket(d::socket(folder));
  ASSERT_TRUE(d::publish(folder, {1, "dead-1", 99999, d::socket(folder).string()}));
  ASSERT_TRUE(d::claim(folder));
  EXPECT_FALSE(std::filesystem::exists(d::socket(folder)));
  EXPECT_FALSE(std::filesystem::exists(folder / d::record_name));

  // Binding the same path works here because the claim above removed the stale file. The endpoint
  // is held in a local so that it stays alive through the remaining checks.
  auto live = ep::socket::Endpoint::bind(d::socket(folder), std::make_shared<const std::function<void()>>([] {}), "live");
  ASSERT_TRUE(live);
  ASSERT_TRUE(d::publish(folder, {1, "live", 1, d::socket(folder).string()}));
  EXPECT_EQ(d::claim(folder).error(), "Another Kestrin window already lets AI agents in.");
  // A refused claim must leave the other viewer's socket and record untouched.
  EXPECT_TRUE(std::filesystem::exists(d::socket(folder)));
  EXPECT_TRUE(std::filesystem::exists(folder / d::record_name));
  // A second binder never replaces the live socket.
  auto second = ep::socket::Endpoint::bind(d::socket(folder), nullptr, "second");
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find("(never replaced)"), std::string::npos);
}

TEST(Discovery, PublishReadAndWithdraw) {
  kit::TempDir dir;
  const auto folder = dir / "kestrin";
  ASSERT_TRUE(d::prepare(folder));
  // A missing record is not an error: read succeeds with an empty optional. The star unwraps the
  // result and the negation tests the optional inside it, hence the double star further down.
  EXPECT_FALSE(*d::read(folder));
  d::Record r{1, "123-456", 123, "/tmp/kestrin/agent.sock"};
  ASSERT_TRUE(d::publish(folder, r));
  const auto bytes = kit::read_file(folder / d::record_name);
  // The comparison is exact to the byte, so field order, the lack of spaces and the lack of a
  // final newline are all fixed.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            R"({"api":1,"instance":"123-456","pid":123,"socket":"/tmp/kestrin/agent.sock"})");
  struct stat st{};
  ASSERT_EQ(::lstat((folder / d::record_name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(**d::read(folder), r);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
  // A temporary record left by an earlier run fails one publication and is cleared.
  const auto leftover = folder / ("." + std::string(d::record_name) + "." + std::to_string(::getpid()));
  { std::ofstream(leftover.string()) << "half"; }
  EXPECT_EQ(d::publish(folder, r).error().rfind("Cannot publish the agent endpoint: ", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(leftover));
  EXPECT_TRUE(d::publish(folder, r));
  // Withdrawing removes the record only when the instance matches, so a viewer cannot delete a
  // record that another one published.
  d::withdraw(folder, "someone-else");
  EXPECT_TRUE(std::filesystem::exists(folder / d::record_name));
  d::withdraw(folder, "123-456");
  EXPECT_FALSE(std::filesystem::exists(folder / d::record_name));
}

TEST(Discovery, ReadRefusesMalformedRecords) {
  kit::TempDir dir;
  const auto folder = dir / "kestrin";
  ASSERT_TRUE(d::prepare(folder));
  // Each text replaces the whole record file, and the error must match in full. The 4097 spaces
  // must be refused for their size, not as bad JSON.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"api":1,"instance":"i","pid":1,"socket":"/s","extra":1})",
       "Invalid agent endpoint record: unknown field `extra`, expected one of `api`, `instance`, `pid`, `socket`"},
      {R"({"api":1,"pid":1,"socket":"/s"})", "Invalid agent endpoint record: missing field `instance`"},
      {R"({"api":1,"api":1,"instance":"i","pid":1,"socket":"/s"})",
       "Invalid agent endpoint record: duplicate field `api`"},
      {R"([1,"i",1])", "Invalid agent endpoint record: invalid length 3, expected struct Record with 4 elements"},
      {R"("text")", "Invalid agent endpoint record: invalid type: string \"text\", expected struct Record"},
      {std::string(4097, ' '), "Agent endpoint record is too large"},
  };
  for (const auto& c : cases) {
    write_text(folder / d::record_name, c.text);
    auto r = d::read(folder);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error);
  }
  // An array is accepted too, with its values taken in the order api, instance, pid, socket, so
  // the 2 becomes api. Trailing newlines are allowed.
  write_text(folder / d::record_name, R"([2,"i",7,"/s"])" + std::string(10, '\n'));
  auto positional = d::read(folder);
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ((*positional)->api, 2u);  // read accepts any api; clients judge it
}

TEST(Discovery, ReadTrustsOnlyAPrivateFolderAndAPlainRecordOfOurs) {
  kit::TempDir dir;
  const auto folder = dir / "kestrin";
  ASSERT_TRUE(d::prepare(folder));
  const d::Record r{1, "i", 7, "/elsewhere/agent.sock"};
  ASSERT_TRUE(d::publish(folder, r));
  // Proves the setup reads well, so that each later refusal comes from the one thing changed. The
  // socket path lies outside the folder, which read accepts.
  ASSERT_TRUE(d::read(folder));
  const std::string not_private = folder.string() + " must be a folder only you can open (mode 0700)";
  const std::string not_plain = "Agent endpoint record must be a plain file of yours";

  // A folder others can write into.
  ::chmod(folder.c_str(), 0777);
  EXPECT_EQ(d::read(folder).error(), not_private);
  ::chmod(folder.c_str(), 0700);
  // A link in the folder's place, even to a private folder.
  std::filesystem::create_directory_symlink(folder, dir / "link");
  EXPECT_FALSE(d::read(dir / "link"));
  // A record that is a link to a record elsewhere.
  const auto other = dir / "other.json";
  // The link's target is a copy of a good record, so the refusal is due to the link and not to the
  // content.
  std::filesystem::copy_file(folder / d::record_name, other);
  std::filesystem::remove(folder / d::record_name);
  std::filesystem::create_symlink(other, folder / d::record_name);
  EXPECT_FALSE(d::read(folder));
  std::filesystem::remove(folder / d::record_name);
  // A FIFO in the record's place is refused at once instead of holding the reader.
  ASSERT_EQ(::mkfifo((folder / d::record_name).c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until a writer appears, so the read runs on another
  // thread and the wait is bounded.
  auto fifo = std::async(std::launch::async, [&] { return d::read(folder); });
  if (fifo.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "reading a FIFO record blocks";
    // Opening the write end wakes a reader stuck in open. O_NONBLOCK makes this call fail instead
    // of blocking when there is no reader. Without the release the test would hang, as a future
    // from std::async waits for its task when destroyed.
    const int release = ::open((folder / d::record_name).c_str(), O_WRONLY | O_NONBLOCK);  // lets it go
    if (release >= 0) ::close(release);
    fifo.wait();
  } else {
    auto got = fifo.get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), not_plain);
  }
  std::filesystem::remove(folder / d::record_name);
  // Another user's folder or record, where this test may hand them over.
  ASSERT_TRUE(d::publish(folder, r));
  // Giving files to another user generally needs root, so other users skip these checks.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((folder / d::record_name).c_str(), 65534, 65534), 0);
    EXPECT_EQ(d::read(folder).error(), not_plain);
    // The record is still foreign here, yet the folder's error is expected: the folder is judged
    // before the record.
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    EXPECT_EQ(d::read(folder).error(), not_private);
  }
}
