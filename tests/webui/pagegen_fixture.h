// A page generator over one in-memory document named "web" (title "Web"),
// with the desktop enumerations, a resource folder holding "about.txt" and
// a fixed clock. The page bodies of the list and task pages are replaced by
// markers, so the tests see which page the router chose. The fixture
// writes its requests into a page of its own (TPageGenerator::WritePage),
// so the tests see what the page became; between requests that page is
// one for the tests of the page's helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document/pelmar.h"
#include "document/taskenums.h"
#include "document/todobook.h"
#include "foundation/dataset.h"
#include "foundation/text.h"
#include "resources/cfgreader.h"
#include "webui/pagecontext.h"
#include "webui/pagegen.h"

namespace pv::testing_pagegen {

class TestGenerator : public TPageGenerator {
 public:
  TestGenerator(TPelmar& doc, TCfgReader& reader) : doc_(doc), reader_(reader) {}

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
    selected_ = SameText(name, "web");
    if (!selected_) {
      view.Document = nullptr;
      view.Tasks = view.TaskNotes = nullptr;
      return "";
    }
    if (documentUser) view.LogonUser = *documentUser;
    view.Document = &doc_;
    view.Tasks = doc_.Main();
    view.TaskNotes = doc_.MainNotes();
    view.Categories = &e.Category.Enum();
    view.Statuses = &e.Status.Enum();
    view.Activities = &e.Activity.Enum();
    view.Priorities = &e.Priority.Enum();
    return "Web";
  }
  std::string LogonUser() override { return logonUser; }
  std::string HomeUrl() override { return "/pelmar/index.htm"; }
  // The program's open document is the one selected last.
  std::string DocumentFileBase() override { return selected_ ? fileBase : ""; }
  std::string DefaultDocName() override { return "index.htm"; }
  int FontSize() override { return fontSize; }
  TCfgReader& ResourceReader() override { return reader_; }
  TTodoBook& Book() override { return book; }
  bool HasPendingPage() override { return pendingPage; }
  TDateTime CurrentTime() override { return EncodeDateTime({2026, 12, 15, 9, 5, 30, 0}); }

  // The top-level pages select no document: a view with one came from
  // another page.
  void WriteDocumentIndex(TPage& p) override { p.Out(p.View.Document ? "[index, another page's view]" : "[index]"); }
  void WritePendingPage(TPage& p) override {
    p.Out(p.View.Document ? "[pending, another page's view]" : "[pending]");
  }
  void WriteOverview(TPage& p) override { p.Out("[overview]"); }
  void WriteResolvedPage(TPage& p) override { p.Out("[resolved]"); }
  void WriteHistoryPage(TPage& p) override { p.Out("[history]"); }
  void DoUpdate(TPage& p) override { p.Out("[update]"); }
  void WriteNewTaskForm(TPage& p, const std::string& form) override { p.Out("[new " + form + "]"); }
  void WriteTaskPage(TPage& p, const std::string& form) override {
    p.Out("[task " + p.View.Tasks->FieldByName("ID").AsString() + " " + form + "]");
  }

  std::vector<std::string> selectCalls;
  std::string logonUser;  // the program's user of the requests
  // Set: the document's own log-on names this user.
  std::optional<std::string> documentUser;
  std::string fileBase = "/home/jan/web";
  int fontSize = 10;
  bool pendingPage = false;
  TTodoBook book;

 private:
  TPelmar& doc_;
  TCfgReader& reader_;
  bool selected_ = false;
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
    NewPage();
    TestGenerator::FillTexts(page->View);
  }

  void TearDown() override {
    page.reset();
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

  // A fresh page, empty as the router makes one for a request.
  TPage& NewPage() {
    page.reset();
    pageText.clear();
    page = std::make_unique<TPage>(*gen, pageText);
    return *page;
  }

  // The page for a path given as its segments, written into a fresh page
  // that stays for the test to look at.
  std::string Request(const std::vector<std::string>& segments, const std::string& user = "",
                      const std::string& password = "", TPageFlags flags = {pfFontSize, pfFullNavigation},
                      const TQueryParams& params = {}) {
    std::string pathText;
    for (const std::string& s : segments) pathText += (pathText.empty() ? "" : ",") + s;
    gen->WritePage(NewPage(), {segments, pathText, params, user, password, flags});
    return pageText;
  }

  // The body of a page: between the head (which ends with the body tag; its
  // bytes, which depend on the page's address, are the frame tests') and
  // the footer table.
  std::string Body(const std::string& text) {
    static const std::string kBodyTag = "</head><body bgcolor=#FFFFFF text=#000000>";
    EXPECT_TRUE(text.starts_with("<html><head>"));
    const size_t tag = text.find(kBodyTag);
    EXPECT_NE(tag, std::string::npos);
    const size_t footer = text.rfind("<table border=0 width=100%><tr><td>&nbsp;</td>");
    EXPECT_NE(footer, std::string::npos);
    if (tag == std::string::npos || footer == std::string::npos || footer < tag + kBodyTag.size()) return text;
    const size_t head = tag + kBodyTag.size();
    return text.substr(head, footer - head);
  }

  TPelmar doc;
  std::unique_ptr<TestGenerator> gen;
  // The page of the last request (or, before one, an empty page whose view
  // has the display texts and default codes) and its text.
  std::string pageText;
  std::unique_ptr<TPage> page;

 private:
  std::filesystem::path root_;
  std::unique_ptr<TCfgReader> reader_;
};

// The Czech words in code page 1250.
inline std::string Cz(const char* utf8) { return Utf8ToCp1250(utf8); }

inline const std::string kRule = "<hr width=100% noshade size=1>";

}  // namespace pv::testing_pagegen
