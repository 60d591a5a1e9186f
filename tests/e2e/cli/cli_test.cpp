// kestrin-cli end to end: every back-end against the stand-in viewer, over a
// real socket, the discovery record and real child processes.
#include <csignal>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "vornet-control/discovery.hpp"
#include "kestrin_build_paths.hpp"

using namespace cli_test;
namespace d = vornet::control::endpoint::discovery;

TEST(CliEntry, VersionHelpListingAndUsageErrors) {
  World w;
  auto v = cli({"--version"});
  EXPECT_EQ(v.exit_code, 0);
  // rfind with position 0 can match at the start alone, so comparing it with 0 means "begins
  // with". The tests use this where the rest of a message varies.
  EXPECT_EQ(v.out.rfind("kestrin-cli 1.2.0 (", 0), 0u);
  EXPECT_NE(v.out.find("), control API 1\n"), std::string::npos);
  auto ops = cli({"operations"});
  EXPECT_EQ(ops.exit_code, 0);
  // The count is exact, so adding or removing an operation has to change it here as well.
  EXPECT_EQ(parse(ops.out)["operations"].size(), 44u);
  // Asking for help wins over running the command: it succeeds although no viewer has been started
  // for the socket.
  auto help = cli({"--socket", "/s", "--revision", "3", "state", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out.rfind("Usage: kestrin-cli (--socket PATH | --connect | ...) state\n", 0), 0u);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"state"}, "--socket, --connect or --headless is required; only mcp chooses by itself\nRun `kestrin-cli --help` for usage.\n"},
      {{"--socket", "/s", "--headless", "mcp"}, "Choose one of --socket, --connect or --headless\nRun `kestrin-cli --help` for usage.\n"},
      {{"--socket", "/s", "--revision", "-7", "state"}, "Invalid revision\nRun `kestrin-cli --help` for usage.\n"},
      {{"--socket", "/s", "wait", "--operation", "4", "--timeout-ms", "300001"},
       "Wait timeout must be at most 300_000 ms\nRun `kestrin-cli --help` for usage.\n"},
      {{"--socket", "/s", "list"}, "list needs --session N; read it with `kestrin-cli state`; see `kestrin-cli list --help`\n"},
      {{"--socket", "/s", "state", "--bogus"}, "Unknown option --bogus; see --help\n"},
      {{"--version", "--socket"}, "--socket needs a value\nRun `kestrin-cli --help` for usage.\n"},
      {{"--socket", "/s", "view_set"}, "Unknown command view_set\nRun `kestrin-cli --help` for usage.\n"},
  };
  // Usage errors exit with 2, which tells them apart from the 1 of a run that failed. They write
  // nothing to standard output, so a script reading the JSON there never meets the message.
  for (const auto& c : cases) {
    auto r = cli(c.args);
    EXPECT_EQ(r.exit_code, 2) << c.args.back();
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(r.out.empty());
  }
  // The byte 0xff cannot occur in UTF-8, so the path is refused as an argument before it is used.
  auto bad = cli({"--socket", std::string("/s\xff"), "state"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_EQ(bad.err, "Control arguments and paths must be UTF-8\n");
}

TEST(CliSocket, NamedSocketHandshakeIdentityAndRevision) {
  World w;
  w.configure({{"instance", "view-1"}, {"loading_polls", 3}});
  const auto sock = w.private_folder() / "c.sock";
  Background viewer({"--control-socket", sock.string()});
  // The viewer starts in the background, so the socket file has to exist before the first command
  // tries to connect.
  ASSERT_TRUE(viewer.wait_for_file(sock));
  // A read that reports "loading" is repeated until it is ready.
  auto state = cli({"--socket", sock.string(), "state"});
  ASSERT_EQ(state.exit_code, 0) << state.err;
  auto reply = parse(state.out);
  EXPECT_EQ(reply["result"]["status"], "ready");
  EXPECT_EQ(reply["instance"], "view-1");
  auto sent = w.requests();
  ASSERT_EQ(sent.size(), 5u);  // the handshake, then four state reads
  EXPECT_EQ(sent[0]["command"]["op"], "capabilities");
  EXPECT_EQ(sent[1]["agent"]["name"], "kestrin-cli");
  // The instance was not given on the command line: it was learned from the handshake and is sent
  // with the read that follows.
  EXPECT_EQ(sent[1]["instance"], "view-1");

  // The handshake reports view-1, so a command meant for view-2 has to stop with an error of its
  // own instead of reading from the wrong viewer.
  auto other = cli({"--socket", sock.string(), "--instance", "view-2", "state"});
  EXPECT_EQ(other.exit_code, 1);
  EXPECT_EQ(other.err, "kestrin-cli: Named socket belongs to another instance\n");
  // The viewer's refusal is printed whole with exit status 1; a change is sent once.
  const auto before = w.requests().size();
  auto stale = cli({"--socket", sock.string(), "--revision", "9", "home"});
  EXPECT_EQ(stale.exit_code, 1);
  // The refusal comes as JSON on standard output, unlike the command's own errors, which go to
  // standard error.
  EXPECT_EQ(parse(stale.out)["error"]["detail"], "Stale revision");
  // Two more requests are the handshake and the change itself. A third would mean that a refused
  // change had been sent again.
  EXPECT_EQ(w.requests().size(), before + 2);
  auto none = cli({"--socket", (w.private_folder() / "none.sock").string(), "state"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.err.rfind("kestrin-cli: Cannot connect to named viewer: ", 0), 0u);
}

TEST(CliEntry, AResultThatCannotBeWrittenFailsTheRun) {
  World w;
  const auto sock = w.private_folder() / "c.sock";
  Background viewer({"--control-socket", sock.string()});
  ASSERT_TRUE(viewer.wait_for_file(sock));
  // The three commands cover output made by the command itself, as the operation list and the
  // version, and a reply fetched from a viewer.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"operations"}, {"--version"}, {"--socket", sock.string(), "state"}}) {
    std::vector<std::string> argv{KESTRIN_CLI_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    // Standard output goes to /dev/full, the Linux device on which writes fail with ENOSPC, number
    // 28. A result that gets lost this way must not end with exit status 0.
    auto r = kit::run_process(argv, {}, std::chrono::seconds(60), "/dev/full");
    EXPECT_EQ(r.exit_code, 1) << args.back();
    EXPECT_EQ(r.err, "kestrin-cli: Cannot write the result: No space left on device (os error 28)\n") << args.back();
  }
}

TEST(CliSocket, WaitingUntilSettledTerminalAndDeadline) {
  World w;
  const auto sock = w.private_folder() / "c.sock";
  {
    // Each block runs its own viewer, which is gone when the block ends. The next one can then use
    // the same socket path and reads the configuration set in between, and its first change is
    // operation 1 again.
    Background viewer({"--control-socket", sock.string()});
    ASSERT_TRUE(viewer.wait_for_file(sock));
    auto change = cli({"--socket", sock.string(), "home"});
    ASSERT_EQ(change.exit_code, 0) << change.err;
    // The change returns as soon as it is queued. Following it to its end is left to the separate
    // wait command.
    EXPECT_EQ(parse(change.out)["result"]["status"], "queued");
    auto settled = cli({"--socket", sock.string(), "wait", "--operation", "1"});
    EXPECT_EQ(settled.exit_code, 0) << settled.err;
    EXPECT_EQ(parse(settled.out)["result"]["status"], "settled");
    // Operation 5 was never started. The viewer's refusal ends the wait at once and is passed on,
    // instead of being polled until the deadline.
    auto unknown = cli({"--socket", sock.string(), "wait", "--operation", "5", "--until", "presented"});
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_EQ(parse(unknown.out)["error"]["detail"], "No such operation");
  }
  // A superseded operation can no longer settle. The wait must see this as an end and report it
  // with the last reply, not poll on until it times out.
  w.configure({{"progress", {"queued", "superseded"}}});
  {
    Background viewer({"--control-socket", sock.string()});
    ASSERT_TRUE(viewer.wait_for_file(sock));
    ASSERT_EQ(cli({"--socket", sock.string(), "home"}).exit_code, 0);
    auto ended = parse(cli({"--socket", sock.string(), "wait", "--operation", "1"}).out);
    EXPECT_EQ(ended["error"]["code"], "operation_terminal");
    EXPECT_EQ(ended["error"]["detail"], "Operation ended as superseded");
    EXPECT_EQ(ended["last_known"]["result"]["status"], "superseded");
  }
  // The operation stays queued for good, so just the deadline can end the wait.
  w.configure({{"progress", {"queued"}}});
  {
    Background viewer({"--control-socket", sock.string()});
    ASSERT_TRUE(viewer.wait_for_file(sock));
    ASSERT_EQ(cli({"--socket", sock.string(), "home"}).exit_code, 0);
    auto late = cli({"--socket", sock.string(), "wait", "--operation", "1", "--timeout-ms", "200"});
    EXPECT_EQ(late.exit_code, 1);
    auto v = parse(late.out);
    EXPECT_EQ(v["error"]["code"], "wait_timeout");
    EXPECT_EQ(v["error"]["detail"], "Deadline stops waiting; work was not canceled");
    // The last reply is kept in the error, so the caller can see how far the operation had come.
    EXPECT_EQ(v["last_known"]["result"]["status"], "queued");
    // A timeout of 0 is accepted and ends with the same error code as a longer wait that ran out.
    auto once = parse(cli({"--socket", sock.string(), "wait", "--operation", "1", "--timeout-ms", "0"}).out);
    EXPECT_EQ(once["error"]["code"], "wait_timeout");
  }
}

// A single `--connect wait` is the process's first contact with the window:
// it finds the window, learns its identity and follows the operation there,
// and without a window it says so rather than timing out at once.
TEST(CliConnect, AWaitOnItsOwnFindsTheWindow) {
  World w;
  const auto folder = *d::folder();
  auto nobody = cli({"--connect", "wait", "--operation", "1"});
  EXPECT_EQ(nobody.exit_code, 1);
  EXPECT_EQ(nobody.err.rfind("kestrin-cli: No Kestrin with AI agents turned on is running.", 0), 0u) << nobody.out;
  w.configure({{"instance", "window-1"}});
  Background viewer({"--agent-access"});
  // --connect finds the window through this record, so no command may run before it is written.
  ASSERT_TRUE(viewer.wait_for_file(folder / d::record_name));
  ASSERT_EQ(cli({"--connect", "home"}).exit_code, 0);
  // This is a new process that knows nothing from the one that sent the change, so the window and
  // its identity have to be found again.
  auto settled = cli({"--connect", "wait", "--operation", "1"});
  EXPECT_EQ(settled.exit_code, 0) << settled.out << settled.err;
  const auto v = parse(settled.out);
  // v is const, and reading a key that is absent from a const JSON object is undefined in
  // nlohmann::json. The check has to come first and stop the test.
  ASSERT_TRUE(v.contains("result")) << settled.out;
  EXPECT_EQ(v["result"]["status"], "settled") << settled.out;
  EXPECT_EQ(v["instance"], "window-1");
  auto unknown = cli({"--connect", "wait", "--operation", "9", "--until", "presented"});
  EXPECT_EQ(unknown.exit_code, 1);
  // Looking the field up by pointer with a default gives an empty string when there is no error,
  // so the test fails with the output shown instead of throwing.
  EXPECT_EQ(parse(unknown.out).value("/error/detail"_json_pointer, ""), "No such operation") << unknown.out;
}

TEST(CliConnect, DiscoveryRecordLaunchAndCleanExit) {
  World w;
  auto folder = *d::folder();
  auto absent = cli({"--connect", "state"});
  EXPECT_EQ(absent.exit_code, 1);
  EXPECT_EQ(absent.err.rfind("kestrin-cli: No Kestrin with AI agents turned on is running.", 0), 0u);
  {
    Background viewer({"--agent-access"});
    ASSERT_TRUE(viewer.wait_for_file(folder / d::record_name));
    auto state = cli({"--connect", "state"});
    EXPECT_EQ(state.exit_code, 0) << state.err;
    // A second viewer is refused and takes nothing over.
    Background second({"--agent-access"});
    // The second viewer ends by itself with status 1, and the record of the first must still be
    // there afterwards.
    EXPECT_EQ(second.wait(), 1);
    EXPECT_TRUE(std::filesystem::exists(folder / d::record_name));
    EXPECT_EQ(viewer.stop(), 0);
  }
  // A clean exit leaves neither socket nor record behind.
  EXPECT_FALSE(std::filesystem::exists(folder / d::record_name));
  EXPECT_FALSE(std::filesystem::exists(d::socket(folder)));
  // A record of another API counts as none.
  ASSERT_TRUE(d::publish(folder, {2, "x", 1, d::socket(folder).string()}));
  EXPECT_EQ(cli({"--connect", "state"}).err.rfind("kestrin-cli: No Kestrin with AI agents", 0), 0u);

  // --launch starts the viewer with --agent-access, which clears the stale
  // record, and waits for it; the launched viewer lives on.
  auto launched = cli({"--launch", "--viewer", KESTRIN_STANDIN_EXE, "state"});
  EXPECT_EQ(launched.exit_code, 0) << launched.err;
  auto record = d::read(folder);
  // The outer test covers a failed read and the inner one a missing record, so both must pass
  // before the fields are used.
  ASSERT_TRUE(record && *record);
  // API 1 shows that the record of the launched viewer has taken the place of the one with API 2.
  EXPECT_EQ((*record)->api, 1u);
  ::kill(static_cast<pid_t>((*record)->pid), SIGTERM);
  // The viewer was launched by the command and is not a child of this test, so it cannot be waited
  // for. The loop looks for the record to vanish instead, up to 200 times with 10 ms between,
  // about two seconds.
  for (int k = 0; k < 200 && std::filesystem::exists(folder / d::record_name); ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(std::filesystem::exists(folder / d::record_name));
}

TEST(CliHeadless, RunStepsWithDefaultsKeepGoingAndScripts) {
  World w;
  const std::vector<std::string> base{"--headless", "--viewer", KESTRIN_STANDIN_EXE, "run"};
  auto args = base;
  // limit=5 belongs to the operation before it, so these three words are two steps and give two
  // lines of output.
  args.insert(args.end(), {"state", "list", "limit=5"});
  auto ok = cli(args);
  ASSERT_EQ(ok.exit_code, 0) << ok.err;
  auto out = lines(ok.out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(parse(out[0])["ok"], true);
  EXPECT_EQ(parse(out[1])["operation"], "list");
  auto sent = w.requests();
  // The windowless link sends no agent; list got its session from get_state.
  for (const auto& r : sent) EXPECT_FALSE(r.contains("agent")) << r.dump();
  // No session was given for list, so the 7 has to come from the viewer's state.
  EXPECT_EQ(sent.back()["command"]["session"], 7);
  EXPECT_EQ(sent.back()["command"]["limit"], 5);

  // The middle step fails in both rounds. Without --keep-going the output ends with it, after two
  // lines; with the option home still runs and adds a third. The summary and the exit status are
  // the same.
  for (bool keep_going : {false, true}) {
    auto a = base;
    if (keep_going) a.push_back("--keep-going");
    a.insert(a.end(), {"state", "no_such_op", "home"});
    auto r = cli(a);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "kestrin-cli: 1 of 3 steps failed\n");
    auto ls = lines(r.out);
    ASSERT_EQ(ls.size(), keep_going ? 3u : 2u);
    EXPECT_EQ(parse(ls[1])["ok"], false);
    // The outer error belongs to the step's line and the inner one to the reply it carries, hence
    // the two levels.
    EXPECT_EQ(parse(ls[1])["error"]["error"]["code"], "unknown_operation");
    if (keep_going) {
      // A change run as a step is followed until it settles, and the outcome of that wait is part
      // of its result.
      EXPECT_EQ(parse(ls[2])["result"]["wait"]["result"]["status"], "settled");
    }
  }
  auto script = base;
  script.insert(script.end(), {"--script", "-", "state"});
  auto s = cli(script, "# comment\n\n{\"operation\": \"capabilities\"}\r\n{\"operation\": \"state\", \"x\": 1}\n");
  EXPECT_EQ(s.exit_code, 1);
  EXPECT_EQ(s.err, "kestrin-cli: Script line 4: unknown field x\n");
  auto empty = base;
  empty.insert(empty.end(), {"--script", "-"});
  // A script of nothing but comments holds no step, which is an error and not an empty success.
  EXPECT_EQ(cli(empty, "# nothing\n").err, "kestrin-cli: run needs at least one operation\n");
  auto first_kv = base;
  // A key=value word is attached to the operation before it, so one that comes first has nowhere
  // to go.
  first_kv.push_back("a=1");
  EXPECT_EQ(cli(first_kv).err, "kestrin-cli: a=1 comes before any operation\n");
}

TEST(CliHeadless, ViewerThatDiesOrSpeaksAnotherApi) {
  World w;
  w.configure({{"die_on", "state"}});
  auto died = cli({"--headless", "--viewer", KESTRIN_STANDIN_EXE, "run", "state", "home"});
  EXPECT_EQ(died.exit_code, 1);
  auto ls = lines(died.out);
  // One line for two steps: home is not tried after the viewer has died.
  ASSERT_EQ(ls.size(), 1u);
  EXPECT_EQ(parse(ls[0])["error"]["error"]["detail"],
            "Headless Kestrin exited with status 3; outcome unknown, start a new session");
  // The API number is checked when the session starts, so the mismatch is reported on standard
  // error and not as the failure of a step.
  w.configure({{"api", 2}});
  auto api = cli({"--headless", "--viewer", KESTRIN_STANDIN_EXE, "run", "state"});
  EXPECT_EQ(api.exit_code, 1);
  EXPECT_EQ(api.err.rfind("kestrin-cli: This kestrin-cli 1.2.0 speaks control API 1, which the Kestrin it reached does not: ", 0), 0u);
  auto missing = cli({"--headless", "--viewer", "/nonexistent/kestrin", "run", "state"});
  EXPECT_EQ(missing.err.rfind("kestrin-cli: Cannot start headless Kestrin at /nonexistent/kestrin: ", 0), 0u);
}

TEST(CliBundles, CaptureBundleIsNewAndNeverOverwrites) {
  World w;
  const auto sock = w.private_folder() / "c.sock";
  Background viewer({"--control-socket", sock.string()});
  ASSERT_TRUE(viewer.wait_for_file(sock));
  // The root for bundles has to exist beforehand; the command creates the folder "one" inside it.
  const auto root = w.home.root() / "shots";
  std::filesystem::create_directories(root);
  const std::vector<std::string> args{"--socket", sock.string(), "capture", "--operation", "1", "--artifact-root",
                                      root.string(), "--output", "one"};
  auto r = cli(args);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto reply = parse(r.out);
  // With a bundle the image goes to a file, and the reply names the folder in place of carrying
  // the base64 text.
  EXPECT_FALSE(reply["result"].contains("png_base64"));
  // The reply gives the resolved path, so a symbolic link in the temporary folder's path would
  // break a plain comparison.
  const auto bundle = std::filesystem::canonical(root) / "one";
  EXPECT_EQ(reply["result"]["artifact_bundle"], bundle.string());
  auto png = kit::read_file(bundle / "frame.png");
  ASSERT_EQ(png.size(), 16u);
  // The second byte of a PNG signature is the letter P, which shows that the file holds the
  // decoded image and not its base64 text.
  EXPECT_EQ(png[1], 'P');
  auto complete = kit::read_file(bundle / "complete.json");
  EXPECT_EQ(complete.size(), 62u);
  auto state_text = kit::read_file(bundle / "state.json");
  auto state = parse(std::string(state_text.begin(), state_text.end()));
  // state.json holds the reply without the bundle's path. Taking that one field out must make the
  // two equal.
  reply["result"].erase("artifact_bundle");
  EXPECT_EQ(state, reply);
  EXPECT_NE(state_text.back(), '\n');
  // The same name again: refused, the bundle untouched.
  auto again = cli(args);
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.err.rfind("kestrin-cli: Cannot create new capture bundle (existing files are never overwritten): ", 0), 0u);
  // The refused second run must leave the first image at its full 16 bytes, neither emptied nor
  // written again.
  EXPECT_EQ(kit::read_file(bundle / "frame.png").size(), 16u);
  auto bad = args;
  // The last argument is the bundle's name. A name that climbs out of the root is refused because
  // it has path components, whether or not the target exists.
  bad.back() = "../escape";
  EXPECT_EQ(cli(bad).err, "kestrin-cli: Output must be a new bundle name, with no path components\n");
  // Without the bundle options the image comes back inline.
  auto inline_reply = parse(cli({"--socket", sock.string(), "capture", "--operation", "1"}).out);
  EXPECT_TRUE(inline_reply["result"]["png_base64"].is_string());
}
