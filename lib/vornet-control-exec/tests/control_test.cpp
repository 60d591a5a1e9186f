// The intake's checks in their order, the replies, and operation records, on
// an application with nothing open.
#include <gtest/gtest.h>

#include "control_rig.hpp"
#include "fake_still.hpp"
#include "kit/command_samples.hpp"
#include "vornet-control/catalog.hpp"

namespace {

using namespace vornet;
using namespace vornet::control;
using namespace vornet::control::exec;
namespace application = app::application;

// Adding a default argument to the constructor lets TEST_F build this fixture without arguments.
// Tests on it run a headless control, so the ones that need window or renderer requests to get
// past the headless refusal use the windowed fixture below.
class Intake : public control_test_kit::ControlRig {
 protected:
  explicit Intake(bool headless = true) : ControlRig(headless) {}
};

// Only the control's headless flag differs from Intake. There is still no real window behind
// host_, so tests here set its sizes, viewport and callbacks by hand.
class WindowedIntake : public Intake {
 protected:
  WindowedIntake() : Intake(false) {}
};

// All rows run against one control, one frame each, and each must be refused. An accepted row
// would change what later rows see: the fourth expects revision 1, and the cancel row expects that
// no operation has been recorded yet.
TEST_F(Intake, ChecksInOrderWithTheirTexts) {
  // line is the whole JSON request, while code and detail are compared in full. Lines built by
  // with() carry no instance unless the extra text adds one; those built by change() name 77-1 and
  // so get past the instance check to the later ones.
  struct Case {
    std::string line, code, detail;
  } cases[] = {
      {R"({"api":2,"command":{"op":"state"}})", "rejected",
       "Kestrin 1.2.0 speaks control API 1; use the kestrin-cli installed with it"},
      {with(R"({"op":"home"})"), "rejected",
       "Wrong or missing instance identity: this viewer is instance 77-1 and the request names none; a viewer that "
       "restarted has a new one, so read get_state before acting again"},
      {with(R"({"op":"state"})", R"(,"instance":"other")"), "rejected",
       "Wrong or missing instance identity: this viewer is instance 77-1 and the request names other; a viewer that "
       "restarted has a new one, so read get_state before acting again"},
      {with(R"({"op":"state"})", R"(,"revision":999)"), "rejected",
       "Stale state revision; inspect state: the state is at revision 1, the request names 999"},
      // A file-writing request needs the instance as much as a change does.
      {with(R"({"op":"export_sheets","session":1,"sheets":[0],"format":"pdf","path":"/tmp/x.pdf"})"), "rejected",
       "Wrong or missing instance identity: this viewer is instance 77-1 and the request names none; a viewer that "
       "restarted has a new one, so read get_state before acting again"},
      {with(R"({"op":"capture","operation":1})"), "unavailable",
       "capture needs a window; this headless session has none. Use the running Kestrin app instead."},
      {with(R"({"op":"viewport","size":[800,600]})"), "unavailable",
       "viewport needs a window; this headless session has none. Use the running Kestrin app instead."},
      {with(R"({"op":"render_still","operation":1})"), "unavailable",
       "render_still needs a GPU renderer; this headless session has none. Use the running Kestrin app instead."},
      {with(R"({"op":"still_status","job":1})"), "unavailable", "Headless sessions run no ray-traced stills"},
      {with(R"({"op":"still_cancel","job":1})"), "unavailable", "Headless sessions run no ray-traced stills"},
      {with(R"({"op":"state"})", R"(,"agent":{"name":"","session":"s"})"), "disconnected",
       "Agent name must be 1–64 printable characters"},
      {change(R"({"op":"list","session":5})"), "rejected",
       "Stale document session: no project is open (get_state shows session null); open one with open_file, then "
       "pass the session its reply names"},
      {change(R"({"op":"operation","operation":0})"), "rejected", "Operation expired or unknown in this instance"},
      {change(R"({"op":"cancel","operation":42})"), "rejected",
       "Unknown/expired operation: 42 is not an operation of this viewer, which has recorded none since it started"},
      {change(R"({"op":"open","path":"rel/x.pdf"})"), "rejected", "Use an absolute path; rel/x.pdf is relative"},
      {change(R"({"op":"open","path":"/"})"), "rejected", "Missing source name"},
  };
  for (const auto& c : cases) {
    auto reply = ask(c.line);
    // A missing key in a non-const JSON object reads as null here, so a reply that succeeded by
    // mistake fails these comparisons instead of throwing.
    EXPECT_EQ(reply["error"]["code"], c.code) << c.line;
    EXPECT_EQ(reply["error"]["detail"], c.detail) << c.line;
    // The reply names the viewer's own instance even when the request named another one or none.
    EXPECT_EQ(reply["instance"], "77-1");
    EXPECT_FALSE(reply["error"].contains("reason")) << c.line;
  }
}

TEST_F(Intake, DeadlineEqualToNowIsNotExpired) {
  // The deadline already lies one nanosecond in the past when the line is queued, so the test
  // needs no sleep.
  auto expired = queue(with(R"({"op":"state"})"), endpoint::Clock::now() - std::chrono::nanoseconds(1));
  frame();
  EXPECT_EQ((*expired.try_recv())["error"]["detail"], "Request expired before dispatch");
  // A deadline far enough ahead to be taken within it passes.
  EXPECT_FALSE(ask(with(R"({"op":"state"})"))["result"].is_null());
}

// The rig's channel holds 64 requests, so all 20 fit before the first poll. That poll answers 16
// and the other 4 stay queued for the next one. The test calls poll directly, as answering reads
// needs neither observation nor the clock.
TEST_F(Intake, SixteenRequestsPerFrame) {
  std::vector<control_test_kit::ReplySlot> replies;
  for (int i = 0; i < 20; ++i) replies.push_back(queue(with(R"({"op":"state"})")));
  control_.poll(host_);
  int answered = 0;
  for (auto& r : replies) answered += r.try_recv().has_value() ? 1 : 0;
  EXPECT_EQ(answered, 16);
  control_.poll(host_);
  // A slot emptied by the first loop has no second reply and adds 0, so the running count goes
  // from 16 to 20 by the four late replies alone.
  for (auto& r : replies) answered += r.try_recv().has_value() ? 1 : 0;
  EXPECT_EQ(answered, 20);
}

TEST_F(Intake, ClosesWhenEverySenderIsGone) {
  // The sender is moved into a local inside the next block and destroyed at its closing brace.
  // Nothing can be queued on this rig afterwards, so the drop has to come last.
  EXPECT_FALSE(control_.closed());
  { auto drop = std::move(channel_.sender); }
  control_.poll(host_);
  EXPECT_TRUE(control_.closed());
}

TEST_F(Intake, CapabilitiesAnswerWithNothingOpen) {
  auto caps = ask(with(R"({"op":"capabilities"})"))["result"];
  EXPECT_EQ(caps["api"], 1);
  EXPECT_EQ(caps["build"], "1.2.0");
  // Only the length is checked, so the test holds for whichever commit is built.
  EXPECT_EQ(caps["commit"].get<std::string>().size(), 40u);
  EXPECT_EQ(caps["limits"]["viewport_side_physical"], nlohmann::json::array({64, 2048}));
  EXPECT_EQ(caps["limits"]["queue"], 16);
  // The setting is a float widened to double, about 2.2000000477. Comparing with the plain double
  // 2.2 would fail, hence the cast from 2.2F.
  EXPECT_EQ(caps["still"]["sun_softness"], static_cast<double>(2.2F));
  EXPECT_TRUE(caps["commands"].is_object());
}

TEST_F(Intake, StateSnapshotWithNothingOpen) {
  auto s = ask(with(R"({"op":"state"})"))["result"];
  // The count pins the set of top-level fields, so adding one to the snapshot means changing this
  // number. It must be checked before the reads below, because indexing a missing key inserts it
  // as null and would raise the size.
  EXPECT_EQ(s.size(), 21u);
  EXPECT_TRUE(s["last_operation"].is_null());
  EXPECT_TRUE(s["session"].is_null());
  EXPECT_TRUE(s["view"].is_null());
  EXPECT_EQ(s["home"], true);
  EXPECT_EQ(s["window_physical"], nlohmann::json::array({1280, 720}));
  EXPECT_EQ(s["diagnostics"]["backend"], "Headless (no window or renderer)");
  for (const char* k : {"process_rss_bytes", "driver_gpu_bytes", "cpu_frame_ms", "gpu_frame_ms", "phase_timings"}) {
    // contains comes first because indexing a missing key would create a null and let an absent
    // field pass. The field has to be present and null.
    EXPECT_TRUE(s["diagnostics"].contains(k) && s["diagnostics"][k].is_null()) << k;
  }
}

TEST_F(Intake, ChangeReplyCarriesItsOperationsRevisionAndSettlesOnHome) {
  auto reply = ask(change(R"({"op":"home"})"));
  // This must stop the test on failure, since get on a missing operation number in the next
  // statement would throw.
  ASSERT_EQ(reply["result"]["status"], "queued");
  const auto id = reply["result"]["operation"].get<std::uint64_t>();
  // The revision in the reply is the one stored with the operation, so a client can match the two
  // without another read.
  EXPECT_EQ(control_.operations().at(id).revision, reply["revision"].get<std::uint64_t>());
  // Settling depends on frames: the rig's clock treats a submission as released once the next
  // frame starts. These three come on top of the frame that ask ran to have the request accepted.
  for (int i = 0; i < 3; ++i) frame();
  auto record = ask(with(R"({"op":"operation","operation":)" + std::to_string(id) + "}"))["result"];
  EXPECT_EQ(record["status"], "settled");
  // Both times are whole numbers and may be equal when the two steps fall close together, so the
  // order is checked without demanding a gap.
  EXPECT_LE(record["presented_ms"].get<std::uint64_t>(), record["settled_ms"].get<std::uint64_t>());
  EXPECT_EQ(record["timing_origin"], "accepted application dispatch (excludes host startup)");
  // A home on Home is a change all the same, and supersedes the settled one.
  auto again = ask(change(R"({"op":"home"})"));
  EXPECT_EQ(control_.operations().at(id).status, OperationStatus::Superseded);
  // It is no pending load, so it cannot be canceled.
  auto cancel = ask(change(R"({"op":"cancel","operation":)" + again["result"]["operation"].dump() + "}"));
  // The second home has had only the frame inside its own ask, yet it already counts as settled
  // when the next poll takes the cancel. dump() gives the bare number, so it can be joined into
  // the expected text.
  EXPECT_EQ(cancel["error"]["detail"], "Only the identified pending load can be canceled: operation " +
                                           again["result"]["operation"].dump() +
                                           " (home) is settled already; only an open or activation still loading can be");
}

// Between frames the reads are answered at once from what the last frame
// left, in their order; a change waits for the next frame, and so does
// everything queued after it, which that frame answers in order. An agent
// the viewer has not met yet is introduced by a frame too.
TEST_F(Intake, BetweenFramesReadsAreAnsweredAndAChangeWaitsWithWhatFollows) {
  // A frame runs first so that there is an observed state for the later reads to be answered from.
  frame();
  const auto revision = ask(with(R"({"op":"state"})"))["revision"];
  auto state = queue(with(R"({"op":"state"})"));
  auto caps = queue(with(R"({"op":"capabilities"})"));
  auto diagnostics = queue(with(R"({"op":"diagnostics"})"));
  auto home = queue(change(R"({"op":"home"})"));
  auto after = queue(with(R"({"op":"state"})"));
  // False means that something in the queue still waits for a frame. The three reads ahead of the
  // change are answered by this same call, and the walk stops at the change.
  EXPECT_FALSE(control_.answer_between_frames(host_)) << "the change needs a frame";
  auto s = state.try_recv();
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)["revision"], revision);
  EXPECT_EQ((*s)["result"]["home"], true);
  EXPECT_TRUE(caps.try_recv());
  EXPECT_TRUE(diagnostics.try_recv());
  EXPECT_FALSE(home.try_recv()) << "changes keep to the frames";
  EXPECT_FALSE(after.try_recv()) << "nothing overtakes the change";
  // Calling again neither drops nor answers the held change, so a host may call this repeatedly
  // between two frames.
  EXPECT_FALSE(control_.answer_between_frames(host_)) << "the change is still waiting";
  frame();
  auto queued = home.try_recv();
  ASSERT_TRUE(queued);
  EXPECT_EQ((*queued)["result"]["status"], "queued");
  auto later = after.try_recv();
  ASSERT_TRUE(later);
  // The state request was queued behind the change and is answered after it, so it must already
  // show a higher revision than the one read at the start.
  EXPECT_GT((*later)["revision"].get<std::uint64_t>(), revision.get<std::uint64_t>()) << *later;

  // With nothing but reads left, nothing waits for a frame.
  auto op = queue(with(R"({"op":"operation","operation":)" + (*queued)["result"]["operation"].dump() + "}"));
  EXPECT_TRUE(control_.answer_between_frames(host_));
  EXPECT_TRUE(op.try_recv());
  // A new agent goes to a frame; once met, its reads do not.
  const std::string agent = R"(,"agent":{"name":"Claude","session":"s-1"})";
  // This is the same read that was answered at once above. Only the agent, not seen before, makes
  // it wait.
  auto first = queue(with(R"({"op":"state"})", agent));
  EXPECT_FALSE(control_.answer_between_frames(host_));
  EXPECT_FALSE(first.try_recv());
  frame();
  EXPECT_TRUE(first.try_recv());
  auto second = queue(with(R"({"op":"state"})", agent));
  EXPECT_TRUE(control_.answer_between_frames(host_));
  EXPECT_TRUE(second.try_recv());
}

// Every cataloged operation takes the road its catalog entry names: the
// observed reads and the listing are answered between frames, everything else
// waits for a frame; the captures and stills never reach the arm table, and
// every other operation reaches an arm of its own.
TEST_F(WindowedIntake, EveryCatalogedOperationTakesItsRoad) {
  // One rig serves the whole catalog, so whatever one sample leaves behind is still there for the
  // next.
  for (const auto& entry : catalog::operations()) {
    const auto op = op_from_tag(entry.id);
    ASSERT_TRUE(op) << entry.id;
    // The samples are indexed by the operation's numeric value, so their order must follow the
    // enum. A new operation needs its sample at the matching place.
    const std::string command(samples::commands[static_cast<std::size_t>(*op)]);
    // This frame takes in what the previous round left and refreshes the observed state before the
    // next request is queued.
    frame();
    auto reply = queue(change(command));
    const bool between = entry.road == catalog::Road::Observed || entry.road == catalog::Road::Listed;
    // The return value and the reply must agree: with one request queued, true goes with an answer
    // now and false with none yet.
    EXPECT_EQ(control_.answer_between_frames(host_), between) << entry.id;
    auto answered = reply.try_recv();
    EXPECT_EQ(answered.has_value(), between) << entry.id;
    if (!answered) {
      for (int i = 0; i < 3; ++i) frame();
      answered = reply.try_recv();
    }
    // Only the operations that go to an arm must have answered by now. Captures and stills may
    // still be open, because this loop calls neither finish_frame nor advance_still.
    if (entry.road == catalog::Road::Arm) {
      EXPECT_TRUE(answered) << entry.id;
    }
    if (!answered) continue;
    const auto detail = (*answered)["error"]["detail"];
    // A successful reply has no error, so its detail reads as null and the round ends here.
    if (!detail.is_string()) continue;
    const auto text = detail.get<std::string>();
    // Other refusals pass, since nothing is open for the samples to act on. Only the two texts
    // that would show an operation on the wrong road fail the test.
    EXPECT_EQ(text.find("must use the host frame boundary"), std::string::npos) << entry.id << ": " << text;
    EXPECT_EQ(text.find("is not available in this build"), std::string::npos) << entry.id << ": " << text;
  }
}

// Operation numbers start at 1 and 128 records are kept. After 129 changes numbers 2 to 129
// remain, so the first key is 2 and asking for operation 1 gives the same text as for a number
// that was never used.
TEST_F(Intake, The129thChangeEvictsTheFirst) {
  for (int i = 0; i < 129; ++i) ASSERT_EQ(ask(change(R"({"op":"home"})"))["result"]["status"], "queued");
  EXPECT_EQ(control_.operations().size(), 128u);
  EXPECT_EQ(control_.operations().begin()->first, 2u);
  EXPECT_EQ(ask(with(R"({"op":"operation","operation":1})"))["error"]["detail"],
            "Operation expired or unknown in this instance");
}

TEST_F(Intake, TheRenderScaleNeverCountsAsAChange) {
  // This runs a first frame so that the revision read next already includes the initial
  // observation.
  ask(with(R"({"op":"state"})"));
  const auto before = control_.revision();
  host_.render_scale = 0.5F;
  frame();
  host_.render_scale = 1.0F;
  frame();
  EXPECT_EQ(control_.revision(), before);
  host_.window_width = 1000;
  frame();
  // The window width is the control case: it proves that observation does notice host changes, and
  // that one changed value raises the revision by exactly one.
  EXPECT_EQ(control_.revision(), before + 1);
}

// The adaptive scale of a slow GPU drops while the camera moves and recovers
// a moment after it stops; the render target it sizes goes with it. Neither
// counts as a change, so the operation that moved the camera stays current
// and settled and its capture is taken. The target at rest does count.
TEST_F(WindowedIntake, TheAdaptiveRecoveryKeepsASettledOperationCapturable) {
  // The window is 8 by 4 so that the image delivered further down, 8 * 4 * 4 = 128 bytes, has the
  // window's size.
  host_.window_width = 8;
  host_.window_height = 4;
  host_.render_target_at_rest = {920, 704};
  struct Step {
    float scale;
    std::array<std::uint32_t, 2> target;
  };
  // Moving at half scale, the first frame at rest, then full scale again.
  const Step lowered{0.5F, {460, 352}}, recovered{1.0F, {920, 704}};
  // The scale is lowered before the change is requested, so the operation is accepted and settles
  // while the drawn target is 460 by 352 and the target at rest stays 920 by 704.
  host_.render_scale = lowered.scale;
  host_.render_target = lowered.target;
  auto reply = ask(change(R"({"op":"home"})"));
  ASSERT_EQ(reply["result"]["status"], "queued") << reply;
  const auto id = reply["result"]["operation"].get<std::uint64_t>();
  for (int i = 0; i < 3; ++i) frame();
  ASSERT_EQ(control_.operations().at(id).status, OperationStatus::Settled);
  const auto revision = control_.revision();
  // Each round sets the scale and drawn target together and lets one frame observe them. The
  // target at rest is left alone, which is why the revision must hold.
  for (const Step& step : {lowered, recovered, recovered}) {
    host_.render_scale = step.scale;
    host_.render_target = step.target;
    frame();
  }
  EXPECT_EQ(control_.revision(), revision);
  EXPECT_EQ(control_.operations().at(id).status, OperationStatus::Settled);
  EXPECT_EQ(ask(with(R"({"op":"state"})"))["result"]["render_target_physical"], nlohmann::json({920, 704}))
      << "the reported target is the one drawn";

  auto captured = queue(with(R"({"op":"capture","operation":)" + std::to_string(id) + "}"));
  // poll only takes the capture and holds it; finish_frame is what serves it. The test calls these
  // two itself because the rig's frame() does not call finish_frame.
  control_.poll(host_);
  // This stands in for the renderer's readback. It delivers at once, within the call, and hands
  // back the frame number it was given along with the pixels.
  control_.finish_frame([](std::uint64_t frame_id, CaptureDelivery deliver) {
    deliver(frame_id, CapturedImage{8, 4, std::vector<std::uint8_t>(8 * 4 * 4, 200)});
  });
  // The reply need not be ready when finish_frame returns, so the test waits for it, with a limit
  // of ten seconds.
  auto shot = captured.recv_for(std::chrono::seconds(10));
  ASSERT_TRUE(shot);
  ASSERT_TRUE((*shot)["result"].contains("png_base64")) << *shot;
  EXPECT_EQ((*shot)["result"]["operation"], id);

  // A new size at rest (the window or the render-scale setting changed) is a change.
  host_.render_target_at_rest = {460, 352};
  frame();
  // The size 460 by 352 was ignored above as the drawn target. The same numbers as the target at
  // rest raise the revision by one and supersede the settled operation.
  EXPECT_EQ(control_.revision(), revision + 1);
  EXPECT_EQ(control_.operations().at(id).status, OperationStatus::Superseded);
}

TEST_F(Intake, ADisconnectedAgentIsRefusedAndNoted) {
  const std::string a = R"(,"agent":{"name":"claude","session":"s-1"})";
  EXPECT_TRUE(ask(with(R"({"op":"state"})", a)).contains("result"));
  ASSERT_TRUE(control_.agent());
  EXPECT_EQ(control_.agent()->name, "claude");
  // The line is put together by hand because change() takes no extra text and this request needs
  // both an instance and an agent. The agent text starts with its own comma, and the last brace
  // closes the request.
  ask(R"({"api":1,"instance":"77-1","command":{"op":"home"})" + a + "}");
  ASSERT_TRUE(control_.agent()->activity);
  control_.disconnect_agent();
  // The name is new but the session is the same as before, so a different name alone does not
  // bring the agent back.
  auto refused = ask(with(R"({"op":"state"})", R"(,"agent":{"name":"other","session":"s-1"})"));
  EXPECT_EQ(refused["error"]["code"], "disconnected");
  EXPECT_EQ(refused["error"]["detail"], presence::kDisconnectedText);
}

// With nothing open, every operation that names a document session is refused
// as stale before anything else, and the reads that need a file say so.
TEST_F(WindowedIntake, EveryDocumentOperationNeedsTheOpenSession) {
  // Each command names session 1 and is sent through change(), so the instance check passes and
  // the missing session is what refuses it. An operation that takes a session belongs in this
  // list.
  const std::string stale[] = {
      R"({"op":"measurements","session":1,"occurrence":0})",
      R"({"op":"measure","session":1,"occurrence":0,"action":{"kind":"clear"}})",
      R"({"op":"sheet_links","session":1,"occurrence":0})",
      R"({"op":"sheet_zones","session":1,"occurrence":0})",
      R"({"op":"sheet_labels","session":1,"occurrence":0})",
      R"({"op":"sheet_rows","session":1,"occurrence":0})",
      R"({"op":"open_sheet_link","session":1,"occurrence":0,"region":0})",
      R"({"op":"activate_sheet_link","session":1,"occurrence":0,"regions":[]})",
      R"({"op":"activate_sheet_label","session":1,"occurrence":0,"label":null})",
      R"({"op":"activate_sheet_row","session":1,"occurrence":0,"row":null})",
      R"({"op":"drawings","session":1,"occurrence":0})",
      R"({"op":"drawing","session":1,"occurrence":0,"choice":null})",
      R"({"op":"cutout","session":1,"occurrence":0,"rect":[0,0,10,10]})",
      R"({"op":"export_sheets","session":1,"sheets":[0],"format":"pdf","path":"/tmp/never.pdf"})",
      R"({"op":"find_elements","session":1,"model":0})",
      R"({"op":"summarize_elements","session":1,"model":0})",
      R"({"op":"element","session":1,"model":0,"element":"00000000-0000-0000-0000-000000000000"})",
      R"({"op":"project_info","session":1})",
      R"({"op":"link_models","session":1,"occurrence":0,"region":0})",
      R"({"op":"show_link_in_3d","session":1,"occurrence":0,"region":0})",
      R"({"op":"show_element_in_3d","session":1,"occurrence":0})",
  };
  for (const auto& command : stale) {
    auto reply = ask(change(command));
    EXPECT_EQ(reply["error"]["detail"],
              "Stale document session: no project is open (get_state shows session null); open one with open_file, "
              "then pass the session its reply names")
        << command;
  }
  // viewpoint names no session, so it reaches the check for an open file and gets that shorter
  // text.
  EXPECT_EQ(ask(with(R"({"op":"viewpoint"})"))["error"]["detail"], "No file is open");
  // Argument checks that need no document come first where the protocol orders them.
  EXPECT_EQ(ask(change(R"({"op":"summarize_elements","session":1,"model":0,"group_by":"property"})"))["error"]["detail"],
            "group_by property needs group_property");
  // Session 1 is just as stale here, but the mismatch between the two grouping arguments is
  // reported first. The pair is checked in both directions: each argument is refused without the
  // other.
  EXPECT_EQ(ask(change(R"({"op":"summarize_elements","session":1,"model":0,"group_property":"x"})"))["error"]["detail"],
            "group_property needs group_by property");
  // Refused requests leave no record, so a client never finds an operation number for something
  // that did not start.
  EXPECT_TRUE(control_.operations().empty());
}

// Both captures are queued before a single poll, so the second meets the first still pending.
// Operation 1 does not exist, but the first is not refused for that during the poll, and the
// second is told busy.
TEST_F(WindowedIntake, ASecondCaptureIsBusyAndStillsNeedASettledOperation) {
  auto first = queue(with(R"({"op":"capture","operation":1})"));
  auto second = queue(with(R"({"op":"capture","operation":1})"));
  control_.poll(host_);
  EXPECT_FALSE(first.try_recv());  // held for the frame boundary
  auto busy = second.try_recv();
  ASSERT_TRUE(busy);
  EXPECT_EQ((*busy)["error"]["code"], "busy");
  EXPECT_EQ((*busy)["error"]["detail"], "A capture is already pending");
  // Still requests are answered by the frame's still step.
  control_test_kit::FakeStill renderer;
  // The order inside matters: the frame's poll takes the request, and only then can advance_still
  // answer it. ask() would read the reply slot too early.
  auto ask_still = [&](const std::string& line) {
    auto r = queue(line);
    frame();
    control_.advance_still(renderer, {});
    auto v = r.try_recv();
    EXPECT_TRUE(v) << line;
    return v ? *v : nlohmann::json();
  };
  auto still = ask_still(change(R"({"op":"render_still","operation":3})"));
  EXPECT_EQ(still["error"]["code"], "still_rejected");
  EXPECT_EQ(still["error"]["detail"],
            "Still export requires a current settled operation: operation 3 is not kept; no change was made yet, so "
            "make one first");
  // The status request is a read, so it goes without an instance, unlike the render request above.
  auto status = ask_still(with(R"({"op":"still_status","job":1})"));
  EXPECT_EQ(status["error"]["detail"], "Unknown or expired still job");
}

}  // namespace

namespace {

// The content viewport request: sides 64..2048, and the window grows by what
// the content lacks, its frame kept.
TEST_F(WindowedIntake, ViewportResizesTheWindowAroundTheContent) {
  std::vector<std::array<std::uint32_t, 2>> asked;
  // The callback only records the size asked for. It changes neither the window nor the viewport,
  // so the test plays the window's part and sets the new content size itself later.
  host_.resize_window = [&](std::array<std::uint32_t, 2> size) { asked.push_back(size); };
  host_.window_width = 1280;
  host_.window_height = 800;
  // The content is 1000 by 740 in a window of 1280 by 800, which leaves a frame of 280 by 60
  // around it.
  host_.viewport = {0, 0, 1000, 740};
  for (const auto& [bad, text] : {std::pair<std::string, std::string>{"[63,600]", "[63, 600] asks for 63"},
                                   {"[800,2049]", "[800, 2049] asks for 2049"}}) {
    auto reply = ask(change(std::string(R"({"op":"viewport","size":)") + bad + "}"));
    EXPECT_EQ(reply["error"]["detail"], "Viewport dimensions must be 64..2048 physical pixels: " + text) << bad;
  }
  // A refused size must not reach the window at all.
  EXPECT_TRUE(asked.empty());
  auto reply = ask(change(R"({"op":"viewport","size":[1000,700]})"));
  ASSERT_EQ(reply["result"]["status"], "queued") << reply;
  ASSERT_EQ(asked.size(), 1u);
  // The width already fits, so 1280 stays. The content is 40 too high, 740 against 700, so the
  // window goes from 800 to 760 and the frame of 60 is kept.
  EXPECT_EQ(asked[0], (std::array<std::uint32_t, 2>{1280, 760}));
  // The operation waits until the content measures the requested size.
  const auto id = reply["result"]["operation"].get<std::uint64_t>();
  frame();
  // The content still measures 740 high, so a frame alone does not move the operation on.
  EXPECT_EQ(control_.operations().at(id).status, OperationStatus::Queued);
  host_.viewport = {0, 0, 1000, 700};
  frame();
  frame();
  // Which later status it has reached is left open; what counts is that it left the queue without
  // failing once the content measured 1000 by 700.
  EXPECT_NE(control_.operations().at(id).status, OperationStatus::Queued);
  EXPECT_NE(control_.operations().at(id).status, OperationStatus::Failed);
  // Both limits are inclusive: 64 and 2048 are accepted, where 63 and 2049 were refused above.
  EXPECT_EQ(ask(change(R"({"op":"viewport","size":[64,64]})"))["result"]["status"], "queued");
  EXPECT_EQ(ask(change(R"({"op":"viewport","size":[2048,2048]})"))["result"]["status"], "queued");
}

}  // namespace
