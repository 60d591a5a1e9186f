// The arms that act on the displayed sheet as a click would, and the way from
// a sheet to the model, on the kit-built book with a model reader that builds
// a box: what the application shows after each one, and the refusals that
// leave it as it was.
#include <gtest/gtest.h>

#include "vornet-control-exec/control.hpp"
#include "control_rig.hpp"
#include "kit/app/sheet_book.hpp"
#include "vornet-app/sheet_queries.hpp"
#include "vornet-control/request.hpp"

namespace {

using namespace app_test;
using vornet::control::exec::Control;
using vornet::control::exec::Host;
using vornet::control::OperationStatus;
using vornet::control::exec::Pending;
using nlohmann::json;

struct ReadyGpuClock final : vornet::control::exec::GpuClock {
  [[nodiscard]] std::uint64_t submitted() const override { return 1; }
  [[nodiscard]] bool released(std::uint64_t) const override { return true; }
  [[nodiscard]] bool pipelines_ready() const override { return true; }
};

class SheetActions : public ::testing::Test {
 protected:
  SheetActions()
      : channel_(vornet::bounded_channel<Pending>(64)),
        control_(Control::with_source(std::move(channel_.receiver), "9-9", false)) {
    host_.completion = &clock_;
  }
  void SetUp() override {
    app_.dispatch(cmd::BeginOpen{opener(book::bxpk(book::linked_book())), "library.bimx"});
    ASSERT_TRUE(settle(app_));
    ground_ = row_of(app_, 1);
    detail_ = row_of(app_, 2);
    model_ = row_of(app_, 1000);
    show(ground_);
    session_ = *vornet::control::exec::document_session(app_);
    // The sheet's data is read with it; wait until it is there.
    ASSERT_TRUE(frames_until(app_, [&] { return app_.state().reader.shown_data() != nullptr; }));
  }
  void show(std::uint64_t entry) {
    app_.dispatch(cmd::SelectEntry{entry});
    app_.dispatch(cmd::ActivateEntry{});
    ASSERT_TRUE(settle(app_));
  }
  // One request answered in one frame.
  json ask(json command) {
    command["session"] = session_;
    json envelope = {{"api", 1}, {"instance", "9-9"}, {"command", command}};
    auto request = vornet::control::read_request(envelope.dump());
    EXPECT_TRUE(request) << envelope;
    auto reply = vornet::one_slot_channel<vornet::control::endpoint::ReplyText>();
    EXPECT_TRUE(channel_.sender.try_send(Pending{*request, std::move(reply.sender),
                                                 std::chrono::steady_clock::now() + std::chrono::seconds(30)}));
    control_.poll(host_);
    auto got = control_test_kit::ReplySlot::decode(reply.receiver.try_recv());
    EXPECT_TRUE(got) << envelope;
    return got ? *got : json();
  }
  static std::string text(const json& reply) {
    return reply.contains("error") ? reply["error"]["detail"].get<std::string>() : reply.dump();
  }
  // Frames until the newest operation leaves "queued".
  OperationStatus finish() {
    for (int i = 0; i < 2000; ++i) {
      settle(app_, std::chrono::seconds(1));
      control_.observe(host_);
      const auto status = control_.operations().rbegin()->second.status;
      if (status != OperationStatus::Queued && status != OperationStatus::Presented) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return OperationStatus::Queued;
  }

  application::Application app_{application::State{bc7_reader(box_models())}};
  ReadyGpuClock clock_;
  Host host_{app_};
  vornet::Channel<Pending> channel_;
  Control control_;
  std::uint64_t ground_ = 0, detail_ = 0, model_ = 0, session_ = 0;
};

TEST_F(SheetActions, LabelsAndRowsOpenElementInfoAsAClickWould) {
  const json label = {{"op", "activate_sheet_label"}, {"occurrence", ground_}};
  auto open = label;
  open["label"] = 0;
  ASSERT_EQ(ask(open)["result"]["status"], "queued");
  ASSERT_NE(application::element_info(app_), nullptr);
  EXPECT_EQ(application::element_info(app_)->element, id_of(500));
  auto unpublished = label;
  unpublished["label"] = 1;
  EXPECT_EQ(text(ask(unpublished)), "Sheet label unavailable or not interactive: label 1 is not a label of this sheet that names a "
                                    "published element (sheet_labels lists those)");
  auto close = label;
  close["label"] = nullptr;
  ASSERT_EQ(ask(close)["result"]["status"], "queued");
  EXPECT_EQ(application::element_info(app_), nullptr);

  // A row of several elements opens its list; one of its entries opens that element.
  const json row = {{"op", "activate_sheet_row"}, {"occurrence", ground_}, {"row", 0}};
  ASSERT_EQ(ask(row)["result"]["status"], "queued") << ask(row);
  ASSERT_NE(application::schedule_row(app_), nullptr);
  EXPECT_EQ(application::schedule_row(app_)->row, 0u);
  auto entry = row;
  entry["element"] = 0;
  ASSERT_EQ(ask(entry)["result"]["status"], "queued");
  ASSERT_NE(application::element_info(app_), nullptr);
  auto missing = row;
  missing["row"] = 7;
  EXPECT_EQ(text(ask(missing)), "Schedule row unavailable or not interactive: row 7 is not a schedule row of this sheet that "
                                "links elements (sheet_rows lists them)");

  // Every activation names the displayed sheet.
  auto elsewhere = label;
  elsewhere["occurrence"] = detail_;
  elsewhere["label"] = 0;
  EXPECT_EQ(text(ask(elsewhere)),
            "Sheet links need the active sheet occurrence: links, labels and rows act on the displayed sheet, and sheet " +
                std::to_string(ground_) + " is shown while the request names entry " + std::to_string(detail_) +
                "; activate_entry that sheet first");
}

TEST_F(SheetActions, LinkRegionsActivateWithinTheirLimits) {
  const json link = {{"op", "activate_sheet_link"}, {"occurrence", ground_}};
  auto one = link;
  one["regions"] = {0};
  ASSERT_EQ(ask(one)["result"]["status"], "queued") << ask(one);
  EXPECT_EQ(app_.state().activated_links, (std::vector<std::uint64_t>{0}));
  const auto operations = control_.operations().size();
  auto too_many = link;
  too_many["regions"] = std::vector<std::uint64_t>(65, 0);
  EXPECT_EQ(text(ask(too_many)), "At most 64 regions can be activated together: the request names 65");
  EXPECT_EQ(app_.state().activated_links, (std::vector<std::uint64_t>{0}));  // nothing dispatched
  auto beyond = link;
  beyond["regions"] = {99};
  EXPECT_EQ(text(ask(beyond)), "Sheet link regions unavailable or not interactive: the sheet has 3 link regions, 0 to 2, and "
                               "each named must be one of them (sheet_links lists them)");
  EXPECT_EQ(control_.operations().size(), operations);
  auto none = link;
  none["regions"] = json::array();
  ASSERT_EQ(ask(none)["result"]["status"], "queued");
  EXPECT_FALSE(app_.state().activated_links);
}

TEST_F(SheetActions, FollowingALinkShowsItsDestinationSheet) {
  const json follow = {{"op", "open_sheet_link"}, {"occurrence", ground_}};
  auto unresolved = follow;
  unresolved["region"] = 2;
  EXPECT_EQ(text(ask(unresolved)), "Sheet link cannot be followed: region 2 leads nowhere Kestrin can show (not_published: Target "
                                   "was not published as a sheet)");
  auto beyond = follow;
  beyond["region"] = 9;
  EXPECT_EQ(text(ask(beyond)), "Sheet link region unavailable: region 9 is not one of the sheet's 3 link regions, 0 to 2 "
                               "(sheet_links lists them)");
  auto first = follow;
  first["region"] = 0;
  auto reply = ask(first);
  ASSERT_EQ(reply["result"]["status"], "queued") << reply;
  EXPECT_EQ(finish(), OperationStatus::Settled);
  const auto place = app_.state().displayed_place();
  ASSERT_TRUE(place);
  EXPECT_FALSE(place->model);
  EXPECT_EQ(place->entry, detail_);
}

TEST_F(SheetActions, AnElementOfElementInfoIsShownInTheModel) {
  const json show = {{"op", "show_element_in_3d"}, {"occurrence", ground_}};
  EXPECT_EQ(text(ask(show)), "Open Element info with activate_sheet_label first");
  ASSERT_EQ(ask({{"op", "activate_sheet_label"}, {"occurrence", ground_}, {"label", 0}})["result"]["status"], "queued");
  auto reply = ask(show);
  ASSERT_EQ(reply["result"]["status"], "queued") << reply;
  EXPECT_EQ(finish(), OperationStatus::Settled);
  EXPECT_TRUE(app_.state().model_view);
  EXPECT_EQ(app_.state().displayed_place()->entry, model_);
}

TEST_F(SheetActions, ALinkIsShownInTheModelOnceRanked) {
  const json show = {{"op", "show_link_in_3d"}, {"occurrence", ground_}, {"region", 0}};
  EXPECT_EQ(text(ask(show)), "Rank with link_models until it is ready, or name the model to show it in (model)");
  json ranked;
  const json rank = {{"op", "link_models"}, {"occurrence", ground_}, {"region", 0}};
  for (int i = 0; i < 5000; ++i) {
    ranked = ask(rank)["result"];
    if (ranked["status"] != "loading") break;
    settle(app_, std::chrono::seconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(ranked["status"], "ready") << ranked;
  EXPECT_EQ(ranked["target"]["sheet"], detail_);
  ASSERT_EQ(ranked["models"].size(), 1u) << ranked;
  EXPECT_EQ(ranked["models"][0]["occurrence"], model_);
  EXPECT_EQ(ranked["chosen"], model_);
  auto reply = ask(show);
  ASSERT_EQ(reply["result"]["status"], "queued") << reply;
  EXPECT_EQ(finish(), OperationStatus::Settled);
  EXPECT_TRUE(app_.state().model_view);
  EXPECT_EQ(app_.state().displayed_place()->entry, model_);
}

// An action whose later edit the application refuses keeps the edits made
// before it: they are recorded as an operation and the reply says so.
TEST_F(SheetActions, APartlyRefusedMeasuringActionRecordsWhatItApplied) {
  const auto pixels = [](int from, int count) {
    json points = json::array();
    for (int i = from; i < from + count; ++i) points.push_back({i % 500, i / 500 * 7});
    return points;
  };
  json add = {{"op", "measure"}, {"occurrence", ground_}, {"action", {{"kind", "add"}, {"points", pixels(0, 1000)}}}};
  ASSERT_EQ(ask(add)["result"]["status"], "queued") << ask(add);
  const auto before = control_.operations().size();
  add["action"]["points"] = pixels(1000, 30);
  auto reply = ask(add);
  ASSERT_EQ(reply["result"]["status"], "queued") << reply;
  EXPECT_EQ(reply["result"]["applied"], "24 of 30 measuring edits applied");
  EXPECT_FALSE(reply["result"]["detail"].get<std::string>().empty());
  EXPECT_EQ(control_.operations().size(), before + 1);
  const auto* sheet = application::measurements(app_);
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(sheet->unfinished);
  EXPECT_EQ(sheet->unfinished->points.size(), 1024u);
  // A refusal at the first edit changes nothing and records nothing.
  add["action"]["points"] = pixels(2000, 1);
  EXPECT_TRUE(ask(add).contains("error"));
  EXPECT_EQ(control_.operations().size(), before + 1);
}

}  // namespace
