#pragma once
// One opened PDF document as the rest of the viewer sees it: the document's
// bytes, a bounded pool of helpers that each have the whole document open, and a
// cache of page information. Every question becomes one request to one helper;
// a helper that fails in transport or misses its deadline is killed and replaced
// and the request is tried once more.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vornet-base/cancel.hpp"
#include "vornet-pdf/error.hpp"
#include "vornet-pdf/helper.hpp"
#include "vornet-pdf/protocol.hpp"

namespace vornet_pdf::reader {

using helper::Document;
using helper::Duration;
using helper::Launch;
using protocol::PageInfo;
using protocol::PageLink;

struct Options {
  std::uint32_t max_helpers = 2;  // 0 counts as 1
  Duration open_deadline = std::chrono::seconds(30);
  Duration request_deadline = std::chrono::seconds(20);
  // A helper beyond the one used last that nobody took for this long is
  // stopped: a dense page's first view draws on every helper at once, and
  // each of them then holds the page's decoded images; once the requests
  // come one at a time (tiles warmed for the disk, a settled view) one
  // helper serves them all and the others hold their copies for nothing.
  // The pool starts a helper again when calls overlap. Long enough for the
  // pauses between a view's batches and the tiles made ahead after it, so
  // that they find the helper that holds the page rather than start one.
  Duration spare_idle = std::chrono::milliseconds(1500);
  // When set, the reader keeps its copy of the document's bytes only while
  // some helper it may still run has none: once every helper the pool may
  // run is live and none is being started, the copy goes (each helper holds
  // the whole document of its own), and a helper started after that (one
  // that ended, or a spare that was stopped) is sent the bytes this reads
  // again. It answers with the same bytes or an error; it may be called from
  // any thread that starts a helper, one call at a time.
  std::function<std::expected<Document, Error>()> read_again{};
};

struct Tile {
  Bytes pixels;  // blue, green, red, alpha
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class Reader {
 public:
  static std::expected<Reader, Error> open(Launch launch, Document document, Options options = {});
  // The same with the first helper launched earlier (helper::Helper::launch),
  // while the caller read the document; a failed launch is returned as it is.
  static std::expected<Reader, Error> open(Launch launch, Document document, Options options,
                                           std::expected<helper::Launched, Error> first);

  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  // Stops every helper, one after another. No call may be running.
  ~Reader();

  [[nodiscard]] std::uint32_t page_count() const;

  // Every call below may run from several threads at once; each holds one helper
  // exclusively. `cancel` is polled only while waiting for a helper.
  std::expected<PageInfo, Error> page(std::uint32_t index, const vornet::CancelCheck& cancel = {});
  // Exactly one text per page; empty for pages without a label.
  std::expected<std::vector<std::string>, Error> labels(const vornet::CancelCheck& cancel = {});
  std::expected<std::vector<PageLink>, Error> links(std::uint32_t index, const vornet::CancelCheck& cancel = {});
  // The document's title and author, and whether the engine had to rebuild its
  // structure to read it.
  std::expected<protocol::DocumentInfo, Error> info(const vornet::CancelCheck& cancel = {});
  // A tile of width x height pixels at (x, y) of the page drawn at `scale` pixels
  // per point.
  std::expected<Tile, Error> render(std::uint32_t index, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                    std::uint32_t height, const vornet::CancelCheck& cancel, double scale);

  // One request through the pool, with one retry after a transport failure.
  std::expected<protocol::Response, Error> call(const protocol::Request& request, const vornet::CancelCheck& cancel);

  // Starts the helpers the pool may still add, on a thread of their own,
  // each loading `index` (a speck of it drawn, which records the page's
  // drawing) before it joins the idle ones: a page that takes long to load
  // then has every helper ready when its tiles are asked for, not only the
  // first. A start that fails gives its place back, as an asked one does.
  void start_spares(std::uint32_t index);

  struct State;

 private:
  explicit Reader(std::shared_ptr<State> state);

  // Shared with the thread that starts the spares, which may outlive a
  // dropped reader by its one request.
  std::shared_ptr<State> state_;
};

}  // namespace vornet_pdf::reader
