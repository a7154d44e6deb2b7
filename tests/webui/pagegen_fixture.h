// A page generator over one in-memory document named "web" (title "Web"),
// with the desktop enumerations, a resource folder holding "about.txt" and
// a fixed clock. The page bodies of the list and task pages are replaced by
// markers, so the tests see which page the router chose.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "document/pelmar.h"
#include "document/taskenums.h"
#include "document/todobook.h"
#include "foundation/dataset.h"
#include "foundation/text.h"
#include "resources/cfgreader.h"
#include "webui/pagegen.h"

namespace pv::testing_pagegen {

class TestGenerator : public TPageGenerator {
 public:
  TestGenerator(TPelmar& doc, TCfgReader& reader) : doc_(doc), reader_(reader) { FillTexts(View); }

  // The display texts and default codes, in every view the program fills.
  static void FillTexts(TDocumentView& view) {
    const TTaskEnums& e = DesktopTaskEnums();
    view.SetEnumTexts("bug=chyba,task=" + Utf8ToCp1250("úkol") + ",feature=" + Utf8ToCp1250("námět") +
                          ",question=" + Utf8ToCp1250("otázka"),
                      "", "", "");
    view.DefaultCategory = e.Category.DefaultCode();
    view.DefaultStatus = e.Status.DefaultCode();
    view.DefaultActivity = e.Activity.DefaultCode();
    view.DefaultPriority = e.Priority.DefaultCode();
  }

  std::string SelectDocument(const std::string& name, const std::string& user,
                             const std::string& password, TDocumentView& view) override {
    selectCalls.push_back(name + "|" + user + "|" + password);
    const TTaskEnums& e = DesktopTaskEnums();
    FillTexts(view);
    if (!SameText(name, "web")) {
      view.Document = nullptr;
      view.Tasks = view.TaskNotes = nullptr;
      return "";
    }
    view.Document = &doc_;
    view.Tasks = doc_.Main();
    view.TaskNotes = doc_.MainNotes();
    view.Categories = &e.Category.Enum();
    view.Statuses = &e.Status.Enum();
    view.Activities = &e.Activity.Enum();
    view.Priorities = &e.Priority.Enum();
    return "Web";
  }
  std::string HomeUrl() override { return "/pelmar/index.htm"; }
  std::string DocumentFileBase() override { return View.Document ? fileBase : ""; }
  std::string DefaultDocName() override { return "index.htm"; }
  int FontSize() override { return fontSize; }
  TCfgReader& ResourceReader() override { return reader_; }
  TTodoBook& Book() override { return book; }
  bool HasPendingPage() override { return pendingPage; }
  TDateTime CurrentTime() override { return EncodeDateTime({2026, 12, 15, 9, 5, 30, 0}); }

  void WriteDocumentIndex() override { Out("[index]"); }
  void WritePendingPage() override { Out("[pending]"); }
  void WriteOverview() override { Out("[overview]"); }
  void WriteResolvedPage() override { Out("[resolved]"); }
  void WriteHistoryPage() override { Out("[history]"); }
  void DoUpdate() override { Out("[update]"); }
  void WriteNewTaskForm(const std::string& page) override { Out("[new " + page + "]"); }
  void WriteTaskPage(const std::string& page) override {
    Out("[task " + View.Tasks->FieldByName("ID").AsString() + " " + page + "]");
  }

  std::vector<std::string> selectCalls;
  std::string fileBase = "/home/jan/web";
  int fontSize = 10;
  bool pendingPage = false;
  TTodoBook book;

 private:
  TPelmar& doc_;
  TCfgReader& reader_;
};

class PageGenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/pagegen-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // Not an executable: the reader takes its resources from "prog.dat".
    std::ofstream(root_ / "prog") << "#!/bin/sh\n";
    std::filesystem::create_directory(root_ / "prog.dat");
    WriteAbout("");
    reader_ = std::make_unique<TCfgReader>((root_ / "prog").string());

    const TTaskEnums& e = DesktopTaskEnums();
    AssignTaskEnums(doc, e);
    doc.OpenInMemory("web");
    doc.StartTracking();
    AddTask("core");
    AddTask("ui");
    gen = std::make_unique<TestGenerator>(doc, *reader_);
  }

  void TearDown() override {
    gen.reset();
    reader_.reset();
    std::filesystem::remove_all(root_);
  }

  void WriteAbout(const std::string& text) {
    std::ofstream(root_ / "prog.dat" / "about.txt", std::ios::binary) << text;
  }

  int AddTask(const std::string& module) {
    doc.Main()->Insert();
    doc.Main()->FieldByName("Module").SetAsString(module);
    doc.PostRecord(*doc.Main());
    return doc.TaskKey();
  }

  // The page for a path given as its segments.
  std::string Request(const std::vector<std::string>& segments, const std::string& user = "",
                      const std::string& password = "", TPageFlags flags = {pfFontSize, pfFullNavigation}) {
    std::string pathText;
    for (const std::string& s : segments) pathText += (pathText.empty() ? "" : ",") + s;
    return gen->Generate({segments, pathText, {}, user, password, flags});
  }

  // The body of a generated page: between the head and the footer table.
  std::string Body(const std::string& page) {
    const std::string head = gen->PageHead();
    EXPECT_EQ(page.substr(0, head.size()), head);
    const size_t footer = page.rfind("<table border=0 width=100%><tr><td>&nbsp;</td>");
    EXPECT_NE(footer, std::string::npos);
    if (footer == std::string::npos || footer < head.size()) return page;
    return page.substr(head.size(), footer - head.size());
  }

  TPelmar doc;
  std::unique_ptr<TestGenerator> gen;

 private:
  std::filesystem::path root_;
  std::unique_ptr<TCfgReader> reader_;
};

// The Czech words in code page 1250.
inline std::string Cz(const char* utf8) { return Utf8ToCp1250(utf8); }

inline const std::string kRule = "<hr width=100% noshade size=1>";

}  // namespace pv::testing_pagegen
