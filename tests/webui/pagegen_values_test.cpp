// What the pages derive from tasks: icons, row colours, state classes,
// display texts, dates, parameter names and user fields.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/webui/pagegen_fixture.h"

namespace pv::testing_pagegen {
namespace {

// One row of the table. Activity and status feed ActivityIcon and priority feeds PriorityIcon. The
// colour is looked up from the expected priority icon.
struct IconCase {
  std::string activity, status, priority;
  std::string activityIcon, priorityIcon, colour;
};

class Icons : public PageGenTest, public ::testing::WithParamInterface<IconCase> {};

TEST_P(Icons, ByCode) {
  const IconCase& c = GetParam();
  // Complete and closed activities take a suffix from the status group: bugFixed gives closed.done
  // and bugNoReproduce gives closed.moredata. featureDuplicate gives closed.duplicate,
  // questionSPAM gives closed.canceled, and bugPostponed goes back to waiting. Deleted and unknown
  // activities give no icon.
  EXPECT_EQ(page->ActivityIcon(c.activity, c.status), c.activityIcon) << c.activity << " " << c.status;
  // An empty priority falls back to highWhenIdle and gives scheduled.whenidle.3. An unknown code
  // gives an empty icon.
  EXPECT_EQ(page->PriorityIcon(c.priority), c.priorityIcon) << c.priority;
  // PriorityColor takes the icon name, not the priority code, so the empty icon of an unknown code
  // maps to #FFFFFF.
  EXPECT_EQ(TPage::PriorityColor(c.priorityIcon), c.colour) << c.priority;
}

// Defaults of the fixture: activity "notStarted", status "active",
// priority "highWhenIdle".
const IconCase kIconCases[] = {
    {"notStarted", "active", "lowFix", "waiting", "scheduled.now.1", "#DCFF93"},
    {"scheduledDevelopment", "", "mediumFix", "scheduled.development", "scheduled.now.2", "#B7FF93"},
    {"scheduledTesting", "", "highFix", "scheduled.testing", "scheduled.now.3", "#93FF94"},
    {"developing", "", "lowWhenIdle", "inprogress.development", "scheduled.whenidle.1", "#FFB793"},
    {"testing", "", "mediumWhenIdle", "inprogress.testing", "scheduled.whenidle.2", "#FFDC93"},
    {"", "", "", "waiting", "scheduled.whenidle.3", "#FFFF93"},
    {"complete", "bugFixed", "dontFix", "closed.done", "scheduled.never", "#FF9493"},
    {"closed", "questionResponded", "unknownCode", "closed.done", "", "#FFFFFF"},
    {"complete", "bugNoReproduce", "", "closed.moredata", "scheduled.whenidle.3", "#FFFF93"},
    {"closed", "questionWaitingForInfo", "", "closed.moredata", "scheduled.whenidle.3", "#FFFF93"},
    {"complete", "featureDuplicate", "", "closed.duplicate", "scheduled.whenidle.3", "#FFFF93"},
    {"closed", "taskAlreadyImplemented", "", "closed.duplicate", "scheduled.whenidle.3", "#FFFF93"},
    {"complete", "questionSPAM", "", "closed.canceled", "scheduled.whenidle.3", "#FFFF93"},
    {"closed", "featureWontImplement", "", "closed.canceled", "scheduled.whenidle.3", "#FFFF93"},
    {"complete", "bugPostponed", "", "waiting", "scheduled.whenidle.3", "#FFFF93"},
    // No suffix: a status outside the groups, or the default "active".
    {"closed", "active", "", "closed", "scheduled.whenidle.3", "#FFFF93"},
    {"closed", "", "", "closed", "scheduled.whenidle.3", "#FFFF93"},
    {"deleted", "bugFixed", "", "", "scheduled.whenidle.3", "#FFFF93"},
    {"somethingElse", "", "", "", "scheduled.whenidle.3", "#FFFF93"},
};

// Without a name generator, instances are numbered in table order, so a failure is located by its
// position in kIconCases.
INSTANTIATE_TEST_SUITE_P(Cases, Icons, ::testing::ValuesIn(kIconCases));

// Every icon a list row can get is an element whose class the style sheet
// shows as that very image, which the program ships; a name without an
// image keeps the image element (escaped).
TEST_F(PageGenTest, RowIconsAreClassesOfTheStyleSheetShowingTheShippedImages) {
  // Category icons are listed by hand because the table covers only activities and priorities.
  // "closed" is left out because it renders as an img element, as the last loop shows.
  std::vector<std::string> icons = {"bug", "task", "feature", "question"};
  for (const IconCase& c : kIconCases)
    for (const std::string& icon : {c.activityIcon, c.priorityIcon})
      if (!icon.empty() && icon != "closed") icons.push_back(icon);
  // The selectors before the first '{' form the common rule that sizes every icon.
  const std::string& styles = TPage::RowIconStyles();
  std::string common = styles.substr(0, styles.find('{'));  // the selectors of the common rule
  // With spaces removed, each selector sits exactly between commas.
  std::erase(common, ' ');
  for (const std::string& icon : icons) {
    std::string name = "i-" + icon;
    // A dot in a class selector would start a second class, so "closed.done" becomes the class
    // "i-closed-done".
    std::replace(name.begin(), name.end(), '.', '-');
    EXPECT_EQ(TPage::RowIcon(icon), "<i class=" + name + "></i>");
    EXPECT_NE(styles.find(" ." + name + " {background-image: url(/images/" + icon + ".gif)}"), std::string::npos)
        << icon;
    // Wrapping both strings in commas makes this a whole-selector match, so a class cannot match
    // inside a longer name.
    EXPECT_NE(("," + common + ",").find(",." + name + ","), std::string::npos) << icon;
    // The image must exist among the shipped assets, found relative to the test data directory.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(PV_TESTDATA_DIR) / "../../assets/common/images" /
                                        (icon + ".gif")))
        << icon;
  }
  // The common rule gives each icon the same 16-pixel box and 2-pixel side space as the img
  // fallback: width=16 height=16 hspace=2.
  EXPECT_NE(styles.find("{display: inline-block; width: 16px; height: 16px; margin: 0 2px; vertical-align: baseline;"),
            std::string::npos);
  // A name without a class falls back to an img element with the name attribute-escaped in src.
  // This covers the empty name, "closed" and a name containing a quote and tags.
  for (const std::string icon : {"", "closed", "x\"><script>"})
    EXPECT_EQ(TPage::RowIcon(icon),
              "<img src=\"/images/" + AttrEscape(icon) + ".gif\" border=0 width=16 height=16 hspace=2>");
}

// An empty category code falls back to the bug icon.
TEST_F(PageGenTest, CategoryIconIsTheCodeOrTheDefault) {
  EXPECT_EQ(page->CategoryIcon("feature"), "feature");
  EXPECT_EQ(page->CategoryIcon(""), "bug");
}

TEST_F(PageGenTest, CodesOfTheCurrentTask) {
  // Selecting the fixture's document without credentials fills View, including the Categories used
  // by the code lookups.
  gen->SelectDocument("web", "", "", page->View);
  TDataSet& tasks = *doc.Main();
  ASSERT_TRUE(tasks.Locate("ID", TVariant(1)));
  // Null fields give the defaults.
  EXPECT_EQ(page->CategoryCode(tasks), "bug");
  EXPECT_EQ(page->PriorityCode(tasks), "highWhenIdle");
  // With null fields, the task counts as open, class 0.
  EXPECT_EQ(page->StateClass(tasks), 0);
  tasks.Edit();
  // In the fixture's enumeration, category number 3 decodes to "feature", as checked below.
  tasks.FieldByName("Category").SetAsInteger(3);
  tasks.FieldByName("Activity").SetAsInteger(7);  // closed
  tasks.FieldByName("Status").SetAsInteger(99);   // no such code
  doc.PostRecord(tasks);
  EXPECT_EQ(page->CategoryCode(tasks), "feature");
  EXPECT_EQ(page->ActivityCode(tasks), "closed");
  // A status number with no code decodes to "". A closed activity with that status gets the icon
  // "closed" with no suffix.
  EXPECT_EQ(page->StatusCode(tasks), "");
  EXPECT_EQ(page->StateClass(tasks), 2);
  EXPECT_EQ(page->ActivityIcon(page->ActivityCode(tasks), page->StatusCode(tasks)), "closed");
  // A missing field yields the supplied default rather than failing.
  EXPECT_EQ(TPage::EnumCode(tasks, "NoSuchField", page->View.Categories, "x"), "x");
}

// Class numbers separate the end states: complete 1, closed 2, deleted 3. Any other code,
// including empty and unknown ones, is open, class 0.
TEST(PageGenStatic, StateClasses) {
  EXPECT_EQ(TPage::StateClass("complete"), 1);
  EXPECT_EQ(TPage::StateClass("closed"), 2);
  EXPECT_EQ(TPage::StateClass("deleted"), 3);
  for (const char* open : {"", "notStarted", "testing", "unknown"}) EXPECT_EQ(TPage::StateClass(open), 0);
}

TEST_F(PageGenTest, DisplayTexts) {
  // Category texts match codes regardless of case, as "QUESTION" shows. Unknown and empty codes
  // give "".
  EXPECT_EQ(page->CategoryText("task"), Cz("úkol"));
  EXPECT_EQ(page->CategoryText("QUESTION"), Cz("otázka"));
  EXPECT_EQ(page->CategoryText("event"), "");
  EXPECT_EQ(page->CategoryText(""), "");
  // Entries split at ',' and then at the first '=' only, so "a=x=y" keeps "x=y" as the text. An
  // entry with an empty value or no '=' at all gets "". An empty string gives no entries.
  const auto entries = TPage::EnumTextEntries("a=x=y,b=,c");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], (std::pair<std::string, std::string>{"a", "x=y"}));
  EXPECT_EQ(entries[1], (std::pair<std::string, std::string>{"b", ""}));
  EXPECT_EQ(entries[2], (std::pair<std::string, std::string>{"c", ""}));
  EXPECT_TRUE(TPage::EnumTextEntries("").empty());
}

TEST(PageGenStatic, Dates) {
  // Day and month lose leading zeros, while hour and minute keep two digits. SortTime packs year
  // through second into 14 digits that sort as text: 20260105080309.
  const TDateTime t = EncodeDateTime({2026, 1, 5, 8, 3, 9, 0});
  EXPECT_EQ(TPage::ShortDate(t), "5.1.2026");
  EXPECT_EQ(TPage::NoteTime(t), "5.1.2026&nbsp;08:03");
  EXPECT_EQ(TPage::DateTimeText(t), "5.1.2026 08:03");
  EXPECT_EQ(TPage::SortTime(t), "20260105080309");
}

TEST_F(PageGenTest, FieldShortDateIsEmptyForNull) {
  TDataSet& tasks = *doc.Main();
  ASSERT_TRUE(tasks.Locate("ID", TVariant(1)));
  // A null date field gives "" rather than a formatted zero date.
  EXPECT_EQ(TPage::FieldShortDate(tasks, "Resolved"), "");
  tasks.Edit();
  tasks.FieldByName("Resolved").SetAsDateTime(EncodeDate(2025, 12, 31));
  doc.PostRecord(tasks);
  EXPECT_EQ(TPage::FieldShortDate(tasks, "Resolved"), "31.12.2025");
}

TEST_F(PageGenTest, FieldParamNamesAreTheSameInBothPrograms) {
  // Names are matched regardless of case. The key field maps to "ID" and the text field to "Note",
  // while other names pass through unchanged.
  EXPECT_EQ(page->FieldParamName("id"), "ID");
  EXPECT_EQ(page->FieldParamName("NOTE"), "Note");
  EXPECT_EQ(page->FieldParamName("Module"), "Module");
  // Once the view names other key and text fields, those map to ID and Note, still regardless of
  // case. "Note" itself keeps mapping to Note.
  page->View.MainKeyField = "Num";
  page->View.MainTextField = "Notes";
  EXPECT_EQ(page->FieldParamName("num"), "ID");
  EXPECT_EQ(page->FieldParamName("Notes"), "Note");
  EXPECT_EQ(page->FieldParamName("Note"), "Note");
  EXPECT_EQ(page->FieldParamName("SolverID"), "SolverID");
}

// A server-like generator shows user numbers as names.
class NamedUsers : public TestGenerator {
 public:
  using TestGenerator::TestGenerator;
  // Only user number 7 has a name. The name contains angle brackets and a non-ASCII byte to
  // exercise escaping.
  std::string UserDisplayName(const TField& field) override {
    return field.AsString() == "7" ? "Jan <Nov\xE1k>" : "";
  }
};

TEST_F(PageGenTest, UserFieldText) {
  TDataSet& tasks = *doc.Main();
  ASSERT_TRUE(tasks.Locate("ID", TVariant(1)));
  // A null field, a null dataset and a missing field each give "", not the format with an empty
  // value.
  EXPECT_EQ(page->UserFieldText(&tasks, "SolverID", "%s"), "");  // null
  EXPECT_EQ(page->UserFieldText(nullptr, "SolverID", "%s"), "");
  EXPECT_EQ(page->UserFieldText(&tasks, "NoSuchField", "%s"), "");
  tasks.Edit();
  tasks.FieldByName("SolverID").SetAsString("jan & eva");
  tasks.FieldByName("ReporterID").SetAsString("7");
  doc.PostRecord(tasks);
  // The field's text is HTML-escaped before it replaces %s, while the format's own markup is
  // inserted as is.
  EXPECT_EQ(page->UserFieldText(&tasks, "SolverID", "<br> [ %s ]&nbsp;&nbsp;"), "<br> [ jan &amp; eva ]&nbsp;&nbsp;");

  TCfgReader& reader = gen->ResourceReader();
  // A second generator over the same document and resource reader, with its own page writing into
  // serverText.
  NamedUsers server(doc, reader);
  std::string serverText;
  TPage serverPage(server, serverText);
  // The angle brackets are escaped and the non-ASCII byte passes through unchanged.
  EXPECT_EQ(serverPage.UserFieldText(&tasks, "ReporterID", "[%s]"), "[Jan &lt;Nov\xE1k&gt;]");
  EXPECT_EQ(serverPage.UserFieldText(&tasks, "SolverID", "[%s]"), "");  // no user of that number
}

TEST_F(PageGenTest, RememberedValuesForTheNextNewTask) {
  EXPECT_EQ(page->RememberedCategory(), "bug");  // no document: the defaults
  // A document with a file keeps them in its parameters.
  const std::string dir = gen->ResourceReader().ResourceDir();
  TPelmar stored;
  // The params file from the resource directory is opened and loaded so the document's stored
  // parameters back the remembered values.
  ASSERT_TRUE(stored.Open(dir + "params", true, false));
  stored.LoadData();
  page->View.Document = &stored;
  EXPECT_EQ(page->RememberedCategory(), "bug");
  EXPECT_EQ(page->RememberedModule(), "");
  // Before anything is remembered, the document gives the same defaults as no document: bug, an
  // empty module and highWhenIdle.
  EXPECT_EQ(page->RememberedPriority(), "highWhenIdle");
  // Each Remember call writes straight into the document's parameters, as GetParam reads them
  // back.
  page->RememberCategory("task");
  page->RememberModule("core");
  page->RememberPriority("lowFix");
  EXPECT_EQ(stored.GetParam("Category", ""), "task");
  EXPECT_EQ(stored.GetParam("Module", ""), "core");
  EXPECT_EQ(stored.GetParam("Priority", ""), "lowFix");
  EXPECT_EQ(page->RememberedCategory(), "task");
  EXPECT_EQ(page->RememberedModule(), "core");
  EXPECT_EQ(page->RememberedPriority(), "lowFix");
  // View.Document is cleared before Close so the fixture's page no longer points at this local
  // document once it is closed.
  page->View.Document = nullptr;
  stored.Close();
}

TEST_F(PageGenTest, HookDefaults) {
  // The default ListUsers returns false and empties the list it is given. The list starts
  // non-empty to show the clearing.
  TUserList users = {{"x", 1}};
  EXPECT_FALSE(gen->ListUsers(users));
  EXPECT_TRUE(users.empty());
  // The default PendingList is null.
  EXPECT_EQ(gen->PendingList(), nullptr);
}

}  // namespace
}  // namespace pv::testing_pagegen
