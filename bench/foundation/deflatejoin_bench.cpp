// A gzip reply of a 2.7 MB overview-like page (head and navigation line,
// some 6,000 kept rows, footer): joined from the rows' piece compressed once
// and the head and footer compressed per request, beside compressing the
// whole page for every request as the web server's TGzipEncoder does for
// a page without kept rows (TGzipJoiner::Compress at level 1, its very
// code), and beside the gzip
// program at level 6 on the same bytes. Counters: the compressed size in
// bytes, and the plain size.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "foundation/deflatejoin.h"

namespace pv {
namespace {

// The page's size: the desktop program's overview of some 10,000 tasks.
constexpr size_t kPageSize = 2700000;

// The overview's parts, in code page 1250, shaped like the desktop
// program's overview: a head with the style sheet and the navigation line,
// rows of some 440 bytes (three icons each), and the footer with the clock.
struct TPage {
  std::string Head, Rows, Footer;

  TPage() {
    Head =
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1250\"><style "
        "type=\"text/css\"> table.note {border: 1px solid #000000} hr {height: 1px; width: 100%; color: #000000} "
        "body, td, input, select, textarea {font-family: sans-serif; font-size: 8pt} a:link { color: #0000FF; "
        "font-style: normal; text-decoration: none; } a:link:visited { color: #0000A0; font-style: normal; "
        "text-decoration: none; }</style></head><body bgcolor=#FFFFFF text=#000000><a "
        "href=\"../../index.htm\">&lt;&lt;</a> | <a href=\"../../index.htm\">Projekty</a> \\ Bench \\ \xDAkoly"
        "<table width=100% border=0 cellspacing=0 cellpadding=0><tr><td width=100%><hr width=100% noshade "
        "size=1></td><td align=right>[&nbsp;jan&nbsp;]</td></tr></table>";
    for (const char* kind : {"bug", "task", "feature", "question"})
      Head += std::string("<a href=\"0/") + kind + ".htm\"><img src=\"/images/" + kind +
              ".gif\" border=0 width=16 height=16 hspace=2></a>";
    Head +=
        " | Aktu\xE1ln\xED | <a href=\"resolved.htm\">Vy\xF8" "e\x9A" "en\xE9</a> | <a href=\"history.htm\">Historie</a>"
        "<hr width=100% noshade size=1><table border=0><tr><td>ID</td><td>\xD8" "e\x9Aitel</td><td>Modul</td>"
        "<td>Text</td></tr>";
    static const char* const kColours[] = {"#FF9493", "#93FF94", "#B7FF93", "#FFDC93", "#FFB793"};
    static const char* const kKinds[] = {"bug", "task", "feature", "question"};
    static const char* const kPlans[] = {"scheduled.now.1", "scheduled.now.2", "scheduled.whenidle.1",
                                         "scheduled.never"};
    static const char* const kStates[] = {"inprogress.development", "inprogress.testing", "waiting",
                                          "scheduled.testing"};
    static const char* const kUsers[] = {"jan", "eva", "", "petr"};
    for (int i = 10000; Head.size() + Rows.size() < kPageSize; --i) {
      const std::string id = std::to_string(i);
      Rows += std::string("<tr bgcolor=") + kColours[i % 5] + "><a name=" + id +
              "></a><td align=right valign=top><a href=\"" + id + "/index.htm\">" + id;
      for (const char* icon : {kKinds[i % 4], kPlans[i / 4 % 4], kStates[i / 16 % 4]})
        Rows += std::string("<img src=\"/images/") + icon + ".gif\" border=0 width=16 height=16 hspace=2>";
      Rows += std::string("</a></td><td valign=top>") + kUsers[i % 4] + "</td><td valign=top>modul" +
              std::to_string(i * 7 % 40) + "</td><td valign=top>P\xF8i ulo\x9En\xED \xFAkolu " +
              std::to_string(i * 31 % 977) + " se neobnov\xED seznam" + std::string(i % 3 * 9, '.') +
              "</td></tr>";
    }
    Footer =
        "</table><table border=0 width=100%><tr><td>&nbsp;</td><td>&nbsp;</td></tr><tr><td><font "
        "color=#C0C0C0>/home/jan/Bench.pelmar</font></td><td align=right><font color=#C0C0C0>18.12.2026 "
        "01:35:22</font></td></tr></table></body></html>";
  }
  std::string Whole() const { return Head + Rows + Footer; }
};

const TPage& Page() {
  static const TPage page;
  return page;
}

void Counters(benchmark::State& state, size_t compressed) {
  state.counters["bytes"] = static_cast<double>(compressed);
  state.counters["plain"] = static_cast<double>(Page().Whole().size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Page().Whole().size()));
}

// A request: head and footer compressed at the joiner's level (arg; 0
// stores them), the kept rows' piece copied in.
void BM_JoinKeptRows(benchmark::State& state) {
  const TPage& page = Page();
  const TDeflatePiece rows = MakeDeflatePiece(page.Rows);
  TGzipJoiner joiner(static_cast<int>(state.range(0)));
  std::string out;
  for (auto _ : state) {
    out.clear();
    joiner.Begin(out);
    joiner.AppendPlain(page.Head);
    joiner.AppendPiece(rows);
    joiner.AppendPlain(page.Footer);
    joiner.Finish();
    benchmark::DoNotOptimize(out.data());
  }
  Counters(state, out.size());
}
BENCHMARK(BM_JoinKeptRows)->Arg(0)->Arg(1)->Arg(6)->Unit(benchmark::kMicrosecond);

// The first gzip request after a change: the rows compressed into their
// piece (level as arg).
void BM_MakeRowsPiece(benchmark::State& state) {
  const TPage& page = Page();
  size_t size = 0;
  for (auto _ : state) {
    const TDeflatePiece piece = MakeDeflatePiece(page.Rows, static_cast<int>(state.range(0)));
    size = piece.Deflated.size();
    benchmark::DoNotOptimize(piece.Deflated.data());
  }
  Counters(state, size);
}
BENCHMARK(BM_MakeRowsPiece)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);

// The whole page compressed for every request: level 1 is TGzipEncoder's,
// level 6 the pieces' (for the size beside the joined member).
void BM_CompressWhole(benchmark::State& state) {
  const std::string whole = Page().Whole();
  TGzipJoiner joiner(static_cast<int>(state.range(0)));
  std::string out;
  for (auto _ : state) {
    joiner.Compress(whole, out);
    benchmark::DoNotOptimize(out.data());
  }
  Counters(state, out.size());
}
BENCHMARK(BM_CompressWhole)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);

// The gzip program at level 6 on the same bytes, from a file to a pipe
// (its start included: some 1 ms).
void BM_GzipProgram(benchmark::State& state) {
  char path[] = "/tmp/pv-bench-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) {
    state.SkipWithError("mkstemp failed");
    return;
  }
  ::close(fd);
  std::ofstream(path, std::ios::binary) << Page().Whole();
  const std::string command = std::string("gzip -6 -n -c < ") + path;
  size_t size = 0;
  for (auto _ : state) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
      state.SkipWithError("gzip could not be started");
      break;
    }
    char chunk[65536];
    size = 0;
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) size += n;
    if (::pclose(pipe) != 0) {
      state.SkipWithError("gzip failed");
      break;
    }
  }
  ::unlink(path);
  Counters(state, size);
}
BENCHMARK(BM_GzipProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace pv
