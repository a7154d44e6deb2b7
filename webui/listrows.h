// The rows of a task list page (the overview, the resolved and the closed
// tasks) are nearly all of the page: some 280 bytes a task, megabytes for a
// large document, and nearly all the time it takes to write it. They change
// only when what they are made from changes, so the generator keeps each
// list page's rows together with a key of everything they were made from,
// and writes them afresh only when the key of a request differs.
//
// The key names the task table, the note table and the list by their
// generations, which change with every change and never repeat in one
// process (TDataSet::Generation), so rows of another document, of another
// list or of an earlier state never match. The rest of the key is what the
// page's state and view add: the user column, the enumerations and their
// default codes, the page and link names, and a stamp from the program for
// whatever its hooks answer besides the tables (user display names). A
// program without such a stamp gets no rows kept.
//
// The page around the rows (head, navigation line, command row, footer
// with the current time) is written for every request. The rows go into
// the page as a kept text (webui/pagecontext.h): their digest is made
// once when they are kept, their compressed form once when a page with
// them is first compressed, and the web server joins that with the text
// around them instead of compressing the whole page again.
//
// A list asked with filter parameters ("index.htm?modul=web") is written
// afresh, rows and all, and keeps nothing: only the unfiltered lists are
// kept.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "webui/pagecontext.h"

namespace pv {

struct TListRowsKey {
  int Page = 0;              // which list page
  uint64_t List = 0;         // generation of the list's navigator
  uint64_t Tasks = 0;        // generation of the task table
  uint64_t Notes = 0;        // generation of the note table (the "..." marker)
  uint64_t ProgramStamp = 0; // the program's stamp of what its hooks answer
  const void* Enums[4] = {}; // the four enumerations (fixed while they exist)
  std::string DefaultCategory, DefaultStatus, DefaultActivity, DefaultPriority;
  std::string DefaultDoc;    // the task links' page name
  std::string LinkPrefix;    // where "todo:" links resolve
  std::string KeyField, TextField;
  bool UserKnown = false;    // the solver column

  bool operator==(const TListRowsKey&) const = default;
};

class TListRowsCache {
 public:
  // The rows kept for key.Page when they were made under this very key;
  // null otherwise.
  std::shared_ptr<const TKeptText> Find(const TListRowsKey& key) const {
    for (const TEntry& entry : entries_)
      if (entry.Key == key) return entry.Rows;
    return nullptr;
  }
  // Keeps rows for key.Page in place of what that page had (a page being
  // answered with the earlier rows keeps them until it is sent); returns
  // them as kept.
  std::shared_ptr<const TKeptText> Store(TListRowsKey key, std::string_view rows) {
    auto kept = std::make_shared<const TKeptText>(rows);
    for (TEntry& entry : entries_) {
      if (entry.Key.Page != key.Page) continue;
      entry.Key = std::move(key);
      entry.Rows = kept;
      return kept;
    }
    entries_.push_back({std::move(key), kept});
    return kept;
  }
  // Drops every page's rows (and their memory).
  void Clear() { std::vector<TEntry>().swap(entries_); }

 private:
  struct TEntry {
    TListRowsKey Key;
    std::shared_ptr<const TKeptText> Rows;
  };
  std::vector<TEntry> entries_;  // at most one for each page
};

}  // namespace pv
