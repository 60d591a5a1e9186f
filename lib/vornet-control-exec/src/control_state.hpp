#pragma once
// What a `Control` keeps between calls, for the sources that implement it.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vornet-control-exec/control.hpp"
#include "vornet-control-exec/host.hpp"
#include "vornet-control-exec/operation.hpp"
#include "vornet-control-exec/presence.hpp"
#include "vornet-app/application.hpp"
#include "vornet-base/channel.hpp"
#include "vornet-control/endpoint.hpp"
#include "vornet-control/reply.hpp"
#include "vornet-control/view.hpp"
#include "vornet-control/writer.hpp"

namespace vornet::content::marks::text {
class LabelFonts;
}

namespace vornet::control::exec {

// The fingerprint slot the opener of an `open` fills on the reader thread.
struct OpenedFingerprint {
  std::mutex mutex;
  std::string text;
};

// Where the two runs of the snapshot's core lie in a compared state text: the
// head from just after its opening brace to `head_end`, the tail from
// `tail_begin` to just before its closing brace.
struct Control::CoreSpans {
  std::size_t head_end = 0, tail_begin = 0;
};

// The intent of the current state, built at most once per observation and
// only when an operation asks for it.
struct Control::IntentOnce {
  const Control& control;
  const Host& host;
  std::optional<nlohmann::json> value;
  const nlohmann::json& get() {
    if (!value) value = control.intent(host);
    return *value;
  }
};

struct Control::State {
  State(std::unique_ptr<Source> source, std::string instance, bool headless,
        std::shared_ptr<endpoint::Standing> standing);
  ~State();

  std::optional<Pending> held_;
  // The operation of the request being answered, which a change it records
  // names in the operations it replaces.
  std::string_view executing_;

  std::unique_ptr<Source> source_;
  std::shared_ptr<endpoint::Standing> standing_;
  bool headless_ = false;
  bool closed_ = false;
  std::string instance_;
  std::uint64_t revision_ = 0;
  // The last observed state as compared text (empty: none yet, or the next
  // observation counts as a change), and its runs for the `state` reply.
  std::string observed_text_;
  CoreSpans observed_spans_;
  // Where each observation writes the state it compares: kept, so that an
  // unchanged state costs no allocation.
  std::string observing_;
  // True while the application is as the last observation saw it.
  bool observed_fresh_ = false;
  nlohmann::json last_snapshot_;
  std::optional<std::uint64_t> observed_session_;
  std::map<std::uint64_t, Operation> operations_;
  std::uint64_t last_operation_ = 0;
  std::uint64_t presentation_wait_ = 0;
  bool detail_ready_ = false;
  std::string fingerprint_;
  struct DigestJob {
    std::uint64_t session;
    Receiver<std::expected<std::string, std::string>> result;
  };
  std::optional<DigestJob> digest_job_;
  std::shared_ptr<OpenedFingerprint> opened_fingerprint_ = std::make_shared<OpenedFingerprint>();
  std::optional<Pending> capture_;
  bool capture_in_flight_ = false;
  std::shared_ptr<CaptureWatch> capture_watch_;
  std::uint64_t capture_frames_ = 0;
  presence::Presence presence_;
  std::shared_ptr<const content::marks::text::LabelFonts> fonts_;
  std::shared_ptr<exports::Job> export_job_;
  std::shared_ptr<still::Automation> still_;
  Clock::time_point created_ = Clock::now();
};

}  // namespace vornet::control::exec
