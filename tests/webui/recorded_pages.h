// Pages recorded byte for byte: the tests of both programs ask their web
// server for every kind of page of one fixed document and compare each
// reply with a file under tests/data/pages/. A change that alters a page
// shows as the page's difference; a change meant to alter pages records
// them again:
//
//   PV_RECORD_PAGES=1 ctest -R RecordedPages
//
// writes the files from the replies instead of comparing (review the
// difference with git before committing it). What no fixed document can
// hold still is masked: the footer's clock becomes "{now}".
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include <utime.h>
#include <vector>

#include "document/taskenums.h"
#include "foundation/dataset.h"
#include "foundation/datetime.h"
#include "tests/webserver/webserver_support.h"

namespace pv::recorded {

// One task of the fixed document, in the desktop's codes; the programs
// store it with their own field names.
struct TTaskSpec {
  const char* category;
  const char* priority;
  const char* activity;
  const char* status;  // "" = the enumeration's default
  const char* module;
  const char* text;    // UTF-8
  DateParts created;
  DateParts resolved;  // {} = none
  DateParts closed;    // {} = none
  const char* solver;  // "" = none
  const char* reporter;
  std::vector<const char*> notes;  // UTF-8, one minute apart after the task (NoteTime)
};

// Ten tasks: every state, each list's order, the icons and row colours,
// escapes, "todo:" references and web links, notes with and without a
// reporter. Task n is the n-th entry.
inline const std::vector<TTaskSpec>& FixedTasks() {
  static const std::vector<TTaskSpec> tasks = {
      {"bug", "highFix", "developing", "", "tisk",
       "Při tisku se ztrácí diakritika; viz todo:3 a http://example.org/a?b=1&c=<2>",
       {2026, 3, 2, 10, 15, 0, 0}, {}, {}, "jan", "eva",
       {"Týká se jen písem bez českých znaků.", "Druhá poznámka\nna dva řádky, <tučně> & \"uvozovky\""}},
      {"feature", "mediumWhenIdle", "notStarted", "", "export",
       "Export všech úkolníků do jednoho archivu.\nDruhý řádek textu, který je delší a pokračuje dál.",
       {2026, 3, 5, 8, 0, 0, 0}, {}, {}, "", "jan", {}},
      {"question", "lowWhenIdle", "notStarted", "", "server", "Má server přihlašovat i uživatele systému?",
       {2026, 3, 6, 9, 30, 0, 0}, {}, {}, "eva", "", {"Viz také todo:1."}},
      {"task", "mediumFix", "scheduledTesting", "", "web", "Vyzkoušet stránky v běžných prohlížečích.",
       {2026, 3, 7, 14, 0, 0, 0}, {}, {}, "jan", "jan", {}},
      {"bug", "dontFix", "testing", "", "", "Chyba, která se opravovat nebude <nikdy>.",
       {2026, 3, 8, 16, 45, 0, 0}, {}, {}, "", "", {}},
      {"bug", "lowFix", "complete", "bugFixed", "tisk", "Okraje stránky při tisku.",
       {2026, 3, 9, 11, 0, 0, 0}, {2026, 4, 1, 12, 0, 0, 0}, {}, "jan", "eva", {"Opraveno v sestavení 12."}},
      {"task", "highWhenIdle", "complete", "taskWontFix", "export", "Převod do starého formátu.",
       {2026, 3, 10, 7, 5, 0, 0}, {2026, 4, 2, 8, 0, 0, 0}, {}, "eva", "jan", {}},
      {"feature", "mediumFix", "closed", "featureImplemented", "web", "Stránka s historií úkolů.",
       {2026, 3, 11, 9, 0, 0, 0}, {2026, 4, 10, 9, 0, 0, 0}, {2026, 4, 12, 18, 30, 0, 0}, "jan", "eva",
       {"Hotovo."}},
      {"question", "lowFix", "closed", "questionSPAM", "server", "Koupíte levné hodinky?",
       {2026, 3, 12, 23, 59, 0, 0}, {}, {2026, 5, 1, 0, 1, 0, 0}, "", "", {}},
      {"bug", "highFix", "complete", "bugPostponed", "tisk", "Tisk na papír A3.",
       {2026, 3, 13, 6, 0, 0, 0}, {2026, 4, 20, 10, 0, 0, 0}, {}, "eva", "jan", {}},
  };
  return tasks;
}

// Gives a file the time the index shows for it: day `day` of June 2026,
// 12:34 local time, so the page reads the same in every time zone.
inline void SetFixedFileTime(const std::string& path, int day) {
  std::tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 5;
  local.tm_mday = day;
  local.tm_hour = 12;
  local.tm_min = 34;
  local.tm_isdst = -1;
  const utimbuf times{std::mktime(&local), std::mktime(&local)};
  ASSERT_EQ(::utime(path.c_str(), &times), 0) << path;
}

// The reply as recorded: a page's body, or the status line and target of
// anything else (a redirect, a refusal).
inline std::string ReplyText(const test::TReply& reply) {
  if (reply.status == 200) return reply.body;
  std::string text = reply.statusLine + "\n";
  if (reply.HasHeader("Location")) text += "Location: " + reply.Header("Location") + "\n";
  return text;
}

// The page with the footer's clock ("d.m.yyyy hh:nn" before the closing
// tags) replaced by "{now}".
inline std::string MaskClock(std::string page) {
  static const std::string kEnd = "</font></td></tr></table></body></html>";
  if (!page.ends_with(kEnd)) return page;
  const size_t end = page.size() - kEnd.size();
  const size_t start = page.rfind('>', end);
  if (start == std::string::npos) return page;
  return page.replace(start + 1, end - start - 1, "{now}");
}

inline bool Recording() {
  const char* value = std::getenv("PV_RECORD_PAGES");
  return value && *value && std::string(value) != "0";
}

// A GET of `path` with the given headers ("Name: value\r\n" lines), its
// reply as recorded.
inline std::string Fetch(int port, const std::string& path, const std::string& headers = "") {
  test::TTestClient client(port);
  const std::optional<test::TReply> reply =
      client.Request("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
  if (!reply) {
    ADD_FAILURE() << "no reply to " << path;
    return {};
  }
  return MaskClock(ReplyText(*reply));
}

// The pages of one document, under its name: the lists, a task in each
// state, every form, the new-task forms, a task that does not exist and a
// page that is none. `base` is the path up to ".../todo/"; each page is
// named `name` + its path with "-" for "/".
inline std::vector<std::pair<std::string, std::string>> DocumentPages(int port, const std::string& base,
                                                                      const std::string& name,
                                                                      const std::string& headers) {
  static const char* const kPaths[] = {
      "index.htm",          "resolved.htm",  "history.htm",   "1/index.htm",    "6/index.htm",
      "8/index.htm",        "10/index.htm",  "1/edit.htm",    "1/resolve.htm",  "1/close.htm",
      "1/resolveclose.htm", "1/delete.htm",  "6/reopen.htm",  "6/close.htm",    "8/reactivate.htm",
      "0/bug.htm",          "0/task.htm",    "0/feature.htm", "0/question.htm", "0/index.htm",
      "99/index.htm",       "1/unknown.htm",
  };
  std::vector<std::pair<std::string, std::string>> pages;
  for (std::string path : kPaths) {
    const std::string page = Fetch(port, base + path, headers);
    std::replace(path.begin(), path.end(), '/', '-');
    pages.emplace_back(name + "-" + path, page);
  }
  return pages;
}

// Whether a date of a task spec is set.
inline bool HasDate(const DateParts& parts) { return parts.year > 1899; }

// The fields both programs name alike, in the current record of `task`.
inline void FillTask(TDataSet& task, const TTaskSpec& t, const TTaskEnums& e) {
  task.FieldByName("Category").SetAsInteger(e.Category.Enum().ValueOf(t.category, 0));
  task.FieldByName("Priority").SetAsInteger(e.Priority.Enum().ValueOf(t.priority, 0));
  task.FieldByName("Activity").SetAsInteger(e.Activity.Enum().ValueOf(t.activity, 0));
  if (*t.status) task.FieldByName("Status").SetAsInteger(e.Status.Enum().ValueOf(t.status, 0));
  task.FieldByName("Module").SetAsString(t.module);
  task.FieldByName("Created").SetAsDateTime(EncodeDateTime(t.created));
  if (HasDate(t.resolved)) task.FieldByName("Resolved").SetAsDateTime(EncodeDateTime(t.resolved));
  if (HasDate(t.closed)) task.FieldByName("Closed").SetAsDateTime(EncodeDateTime(t.closed));
}

// The time of a task's note `k` (from 1): k minutes after the task's.
inline TDateTime NoteTime(const TTaskSpec& task, int k) {
  DateParts when = task.created;
  when.minute += k;
  return EncodeDateTime(when);
}

// Compares each named page with its file in `folder` (or, recording,
// writes the file).
inline void CheckPages(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& pages) {
  if (Recording()) std::filesystem::create_directories(folder);
  for (const auto& [name, page] : pages) {
    SCOPED_TRACE(name);
    const std::string file = folder + "/" + name;
    if (Recording()) {
      std::ofstream(file, std::ios::binary) << page;
      continue;
    }
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << "no recorded page " << file << " (PV_RECORD_PAGES=1 records it)";
    std::stringstream recorded;
    recorded << in.rdbuf();
    EXPECT_EQ(page, recorded.str()) << "the page differs from " << file;
  }
}

}  // namespace pv::recorded
