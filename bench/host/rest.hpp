#pragma once
// What a program costs once its page has settled on the screen: the memory
// (resident and proportional sets) and the processor time of the program and of every process
// it started (the viewer's PDF helpers), read from /proc 5 s and 20 s after
// the screen last changed, the same way for the viewer and for mupdf-gl.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace host_bench {

struct Rest {
  double settled_ms = 0;   // from the start to the screen's last change
  bool settled = false;    // the screen stood still before the limit
  double rss5_mib = 0;     // the whole tree's resident set 5 s after settling
  double rss20_mib = 0;    // and 20 s after
  double pss5_mib = 0;     // the same as proportional sets
  double pss20_mib = 0;
  double helpers20_mib = 0;  // the PDF helpers' part of it 20 s after settling
  double cpu_settle = 0;   // percent of one core from the start to settling
  double cpu_0_5 = 0;      // percent of one core in the first 5 s after settling
  double cpu_5_20 = 0;     // and from 5 s to 20 s after
  int processes = 0;       // the tree's processes 20 s after settling
  // The viewer's disk warming, watched through its thread ("vornet-sheet-disk")
  // from the start to 20 s after settling: when the thread was first and last
  // seen (ms from the start), its processor time and that of the PDF helpers
  // while it ran. None seen: no warming, or it came and went between looks.
  std::optional<double> warm_from_ms, warm_to_ms;
  double warm_cpu_s = 0, warm_helpers_cpu_s = 0;
  // The tiles the display cache gained from the warming's first look to the
  // end (files in the run's XDG_CACHE_HOME), when it has one.
  // How many tiles of each (page, level) the display cache gained from the
  // warming's first look to the end (files in the run's XDG_CACHE_HOME).
  std::map<std::pair<std::uint64_t, std::uint32_t>, int> warm_tiles;
  // Percent of one core over 10 s from 5 s after the warming ended, for a
  // warming that went on past 15 s after settling.
  std::optional<double> cpu_after_warm;
};

// Starts `argv` (with `env`'s "NAME=VALUE" entries over the inherited
// environment), waits until the screen has not changed for `quiet_ms` (at
// most `limit_ms`), samples the process tree, then ends it. None when the
// program could not be started or there is no screen.
std::optional<Rest> rest_after_settling(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                        double quiet_ms, double limit_ms);

namespace rest_parts {
// Starts `argv` with its output to /dev/null (`env`'s entries over the
// inherited environment); the process id, or -1.
int spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env);
// Terminates the process (killed after 5 s) and waits for it.
void end(int pid);
double median(std::vector<double> v);
}  // namespace rest_parts

// The rest figure of the viewer beside mupdf-gl, in turns, on the wren
// manual, the shared-mime-info set, a made dense drawing and a made file of
// 1,008 pages, and on the PDFs that HOST_BENCH_PDF names (paths with ':'
// between them); `before` names another build's viewer run in the same turns;
// `only` (words split by commas), when not empty, keeps the files whose names
// hold one of them. Beside mupdf-gl's rest, `mutool draw` of each file's
// first page at the resolution of the viewer's finest tiles gives what one
// tile costs the engine drawn as a whole, the yardstick of a warmed tile.
void rest_bench(const std::string& kestrin, const std::string& before, const std::string& scratch, int rounds,
                const std::string& only = {});

// A PDF export of the same sheets through the window (the viewer showing the
// file, its tiles being made ahead, an agent asking through the control
// socket) beside the windowless session's, in turns: the wren manual's nine
// pages and a made two-page dense drawing.
void export_bench(const std::string& kestrin, const std::string& cli, const std::string& scratch, int rounds);

}  // namespace host_bench
