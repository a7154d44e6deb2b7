// A page generator over one document held in memory, with the three task
// lists kept by TTaskLists as the programs keep them, a book of documents
// with made-up file times, a fixed clock and a configurable user list.
// Shared by the tests of the list pages and of the task pages.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document/pelmar.h"
#include "document/searchindex.h"
#include "document/taskenums.h"
#include "document/tasklists.h"
#include "document/todobook.h"
#include "foundation/dataset.h"
#include "foundation/datetime.h"
#include "foundation/enums.h"
#include "foundation/errors.h"
#include "foundation/filesystem.h"
#include "foundation/stream.h"
#include "foundation/text.h"
#include "webui/pagecontext.h"
#include "webui/pagegen.h"

namespace pv::pagetest {

// Settings of a document kept in memory only: nothing is ever read back,
// and what the document writes when it closes is dropped.
class MemoryFileSystem : public TFileSystem {
 public:
  std::unique_ptr<TStream> OpenStream(const std::string& name, int mode) override {
    if (mode != fmCreate) throw EFOpenError("Cannot open file \"" + name + "\"");
    return std::make_unique<TMemoryStream>();
  }
  bool RenameFile(const std::string&, const std::string&) override { return true; }
  bool FileExists(const std::string&) override { return false; }
  std::string GetTempFileName(std::string_view) override { return ""; }
  int FindNext(TSearchRec&) override { return 1; }
};

// A document with parameters (so the values remembered for the next new
// task stick) whose read-only flag a test can set.
class TestDocument : public TPelmar {
 public:
  using TPelmar::SetModifiedFlag;
  using TPelmar::SetReadOnly;

 protected:
  TFileSystem* CreateFileSystem(int) override { return new MemoryFileSystem; }
};

// The desktop program's enumerations, with their display texts.
inline const TTaskEnums& DesktopEnums() { return DesktopTaskEnums(); }

// The server's categories, which know "event" as well.
inline const TTaskEnums& EventEnums() {
  static const TTaskEnums enums{
      TTaskEnum("bug=1,task,feature,question,event",
                Utf8ToCp1250("bug=chyba,task=úkol,feature=námět,question=otázka,event=událost"), "bug"),
      DesktopTaskEnums().Status, DesktopTaskEnums().Activity, DesktopTaskEnums().Priority};
  return enums;
}

// The task numbers of a list in its order.
inline std::vector<int> Keys(const TDataNavigator& list) {
  std::vector<int> keys;
  for (int i = 0; i < list.Count(); ++i) keys.push_back(list.KeyAt(i));
  return keys;
}

// A book whose files exist and have the ages the test gives them.
class TestBook : public TTodoBook {
 public:
  // Path with ".pelmar" -> DOS time; -1: the file exists, its time cannot
  // be read.
  std::map<std::string, int32_t> Ages;
  bool FileExists(const std::string& path) override { return Ages.count(path) > 0; }
  int32_t FileAge(const std::string& path) override {
    auto it = Ages.find(path);
    return it == Ages.end() ? -1 : it->second;
  }
  bool IsRemotePath(const std::string&) override { return false; }
};

class TestGenerator : public TPageGenerator {
 public:
  TestGenerator(TestDocument& doc, TTaskLists& lists, const TTaskEnums& enums, TestBook& book)
      : doc_(doc), lists_(lists), enums_(enums), book_(book) {}

  std::string Title = "web";  // the document's title and name in paths
  TDateTime Clock = EncodeDateTime({2024, 5, 17, 10, 30, 0, 0});
  TUserList Users;
  bool UsersByNumber = false;
  bool Pending = false;
  std::function<std::unique_ptr<TPendingTasks>()> PendingFactory;
  std::vector<std::string> Selected;  // names SelectDocument was asked for
  // The field names the program gives its views.
  std::string KeyField = "ID";
  std::string TextField = "Note";
  // The stamp of the user names; none (as by default): the list pages
  // write their rows afresh for every request.
  std::optional<uint64_t> RowsStamp;
  int NameLookups = 0;  // calls of UserDisplayName
  // The user the program logged on for the requests; "" = none.
  std::string LogonUserName;
  // The word index the program's views give (none: the search page reads
  // every task).
  const TSearchIndex* Index = nullptr;
  // Set: the program searches every document so.
  std::function<std::vector<TFoundTask>(const TSearchQuery&)> SearchAll;

  std::string SelectDocument(const std::string& name, const std::string&, const std::string&,
                             TDocumentView& view) override {
    Selected.push_back(name);
    // The program's enumerations and field names, whatever is selected.
    view.SetTaskEnums(enums_);
    view.MainKeyField = KeyField;
    view.MainTextField = TextField;
    if (name.empty() || !SameText(name, Title)) {
      open_ = nullptr;
      view.SetDocument(nullptr, nullptr);
      return "";
    }
    open_ = &doc_;
    view.SetDocument(&doc_, &lists_);
    view.Search = Index;
    return Title;
  }
  std::string LogonUser() override { return LogonUserName; }
  std::string HomeUrl() override { return "/pelmar/index.htm"; }
  // The program's open document is the one selected last, as in both programs.
  std::string DocumentFileBase() override { return open_ ? open_->Name() : ""; }
  bool OpenDocumentModified() override { return open_ && open_->Modified(); }
  std::string DefaultDocName() override { return "index.htm"; }
  int FontSize() override { return 0; }
  TCfgReader& ResourceReader() override { throw Exception("No resources in this test"); }
  TTodoBook& Book() override { return book_; }
  bool ListUsers(TUserList& users) override {
    users = Users;
    return UsersByNumber;
  }
  // The server's solver and reporter fields hold user numbers.
  std::string UserDisplayName(const TField& field) override {
    ++NameLookups;
    if (!UsersByNumber) return field.AsString();
    for (const TUserEntry& user : Users)
      if (IntToStr(user.Number) == field.AsString()) return user.Name;
    return "";
  }
  bool HasPendingPage() override { return Pending; }
  std::unique_ptr<TPendingTasks> PendingList() override { return PendingFactory ? PendingFactory() : nullptr; }
  TDateTime CurrentTime() override { return Clock; }
  std::optional<uint64_t> ListRowsStamp() override { return RowsStamp; }
  bool SearchesAllDocuments() override { return static_cast<bool>(SearchAll); }
  std::vector<TFoundTask> SearchAllDocuments(const TSearchQuery& query) override { return SearchAll(query); }

 private:
  TestDocument& doc_;
  TTaskLists& lists_;
  TestDocument* open_ = nullptr;  // the open document; none before a selection
  const TTaskEnums& enums_;
  TestBook& book_;
};

// What a task is made of, by code names; empty codes leave the field null.
// Built as Task().Activity("developing").Text("...").
struct Task {
  std::string category = "bug", priority = "highWhenIdle", activity = "notStarted", status = "active";
  std::string module, text /* UTF-8 */, solver, reporter;
  TDateTime created = EncodeDate(2024, 3, 1);
  std::optional<TDateTime> resolved, closed;

  Task& Category(std::string v) { category = std::move(v); return *this; }
  Task& Priority(std::string v) { priority = std::move(v); return *this; }
  Task& Activity(std::string v) { activity = std::move(v); return *this; }
  Task& Status(std::string v) { status = std::move(v); return *this; }
  Task& Module(std::string v) { module = std::move(v); return *this; }
  Task& Text(std::string v) { text = std::move(v); return *this; }
  Task& Solver(std::string v) { solver = std::move(v); return *this; }
  Task& Reporter(std::string v) { reporter = std::move(v); return *this; }
  Task& Created(TDateTime v) { created = v; return *this; }
  Task& Resolved(TDateTime v) { resolved = v; return *this; }
  Task& Closed(TDateTime v) { closed = v; return *this; }
};

// The pages of document "web" at "/tmp/pages/web", in UTF-8 for reading.
class PagesTest : public ::testing::Test {
 protected:
  explicit PagesTest(const TTaskEnums& enums = DesktopEnums()) : enums_(enums) {
    AssignTaskEnums(doc, enums);
    doc.Open("/tmp/pages/web.pelmar", true, false);
    doc.StartTracking();
    lists = std::make_unique<TTaskLists>(doc, enums);
    lists->Attach();
    gen = std::make_unique<TestGenerator>(doc, *lists, enums, book);
  }

  int Number(const TEnum& en, const std::string& code) { return en.ValueOf(code, -1); }

  int AddTask(const Task& t) {
    TDataSet& main = *doc.Main();
    main.Append();
    auto setEnum = [&](const char* field, const TTaskEnum& en, const std::string& code) {
      if (!code.empty()) main.FieldByName(field).SetAsInteger(en.Enum().ValueOf(code, 0));
    };
    setEnum("Category", enums_.Category, t.category);
    setEnum("Priority", enums_.Priority, t.priority);
    setEnum("Activity", enums_.Activity, t.activity);
    setEnum("Status", enums_.Status, t.status);
    main.FieldByName("Module").SetAsString(Utf8ToCp1250(t.module));
    main.FieldByName("Note").SetAsString(Utf8ToCp1250(t.text));
    if (!t.solver.empty()) main.FieldByName("SolverID").SetAsString(t.solver);
    if (!t.reporter.empty()) main.FieldByName("ReporterID").SetAsString(t.reporter);
    main.FieldByName("Created").SetAsDateTime(t.created);
    if (t.resolved) main.FieldByName("Resolved").SetAsDateTime(*t.resolved);
    if (t.closed) main.FieldByName("Closed").SetAsDateTime(*t.closed);
    doc.PostRecord(main);
    return doc.TaskKey();
  }

  int AddNote(int task, const std::string& text, TDateTime created, const std::string& reporter = "") {
    GoToTask(task);
    TDataSet& notes = *doc.MainNotes();
    notes.Append();
    notes.FieldByName("Note").SetAsString(Utf8ToCp1250(text));
    notes.FieldByName("Created").SetAsDateTime(created);
    if (!reporter.empty()) notes.FieldByName("ReporterID").SetAsString(reporter);
    doc.PostRecord(notes);
    return notes.FieldByName("ID").AsInteger();
  }

  void GoToTask(int task) { ASSERT_TRUE(doc.Main()->Locate("ID", TVariant(task))) << task; }
  bool HasTask(int task) { return doc.Main()->Locate("ID", TVariant(task)); }

  // The segments of a path ("web/todo/index.htm").
  static std::vector<std::string> PathSegments(const std::string& path) {
    std::vector<std::string> segments;
    for (size_t start = 0; start <= path.size();) {
      size_t slash = path.find('/', start);
      if (slash == std::string::npos) slash = path.size();
      segments.push_back(path.substr(start, slash - start));
      start = slash + 1;
    }
    return segments;
  }

  // The page at the path ("web/todo/index.htm"), in UTF-8.
  std::string Page(const std::string& path, const TQueryParams& params = {}) {
    std::vector<std::string> segments = PathSegments(path);
    std::string pathText;
    for (const std::string& segment : segments) pathText += (pathText.empty() ? "" : ",") + segment;
    return Cp1250ToUtf8(gen->Generate({std::move(segments), pathText, Cp(params), "", ""}));
  }

  // The body between page head and footer.
  std::string Body(const std::string& path, const TQueryParams& params = {}) {
    const std::string page = Page(path, params);
    std::string headText;
    TPage empty(*gen, headText);
    empty.State.Segments = PathSegments(path);  // the head follows the page's address
    const std::string head = Cp1250ToUtf8(empty.PageHead());
    const size_t footer = page.rfind("<table border=0 width=100%><tr><td>&nbsp;</td>");
    EXPECT_EQ(page.compare(0, head.size(), head), 0);
    EXPECT_NE(footer, std::string::npos);
    return page.substr(head.size(), footer - head.size());
  }

  // Where the update action sends the browser ("" when it does not).
  std::string Update(const TQueryParams& params) {
    try {
      Page("web/todo/update.exe", params);
    } catch (const ERedirect& e) {
      return e.what();
    }
    ADD_FAILURE() << "no redirect";
    return "";
  }

  static TQueryParams Cp(const TQueryParams& params) {
    TQueryParams converted;
    for (const auto& [name, value] : params) converted.emplace_back(name, Utf8ToCp1250(value));
    return converted;
  }

  std::string Field(int task, const char* field) {
    GoToTask(task);
    return Cp1250ToUtf8(doc.Main()->FieldByName(field).AsString());
  }
  std::string Code(int task, const char* field, const TTaskEnum& en) {
    GoToTask(task);
    const TField& f = doc.Main()->FieldByName(field);
    return f.IsNull() ? "" : en.Enum().NameOf(f.AsInteger(), "?");
  }
  std::optional<TDateTime> Time(int task, const char* field) {
    GoToTask(task);
    const TField& f = doc.Main()->FieldByName(field);
    if (f.IsNull()) return std::nullopt;
    return f.AsDateTime();
  }
  std::vector<std::string> NoteTexts(int task) {
    GoToTask(task);
    std::vector<std::string> texts;
    TDataNavigator& notes = doc.Notes();
    for (notes.First(); !notes.Eof(); notes.Next())
      texts.push_back(Cp1250ToUtf8(doc.MainNotes()->FieldByName("Note").AsString()));
    return texts;
  }

  const TTaskEnums& enums_;
  TestDocument doc;
  TestBook book;
  std::unique_ptr<TTaskLists> lists;
  std::unique_ptr<TestGenerator> gen;
};

inline int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

}  // namespace pv::pagetest
