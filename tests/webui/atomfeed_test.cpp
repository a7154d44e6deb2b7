// The change feed in Atom: parsed back with Qt's XML reader, it keeps the
// rules of Atom that a feed reader relies on, and every probe text (markup,
// quotes, "]]>", control characters, the code page's letters) comes back as
// the same text.
#include "webui/atomfeed.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "foundation/escape.h"
#include "foundation/text.h"
#include "tests/test_support.h"
#include "tests/webui/atomfeed_check.h"

namespace pv {
namespace {

using atomcheck::Parse;
using atomcheck::ParseValidAtom;
using atomcheck::TParsedEntry;
using atomcheck::TParsedFeed;

// Sets TZ for one test and puts the previous value back.
class TZoneScope {
 public:
  // tzset makes the C library read TZ again. Without it, the local-time conversions under test
  // could keep using the zone that was in force before.
  explicit TZoneScope(const char* zone) : zone_("TZ", zone) { ::tzset(); }

 private:
  // A member whose only job is its destructor, so tzset runs once the old TZ is back. Declaring it
  // after zone_ would make tzset run while the test's zone is still set.
  struct TReadZone {
    ~TReadZone() { ::tzset(); }
  };
  TReadZone readAgain_;  // destroyed after zone_: reads the zone put back
  testing::TEnvVar zone_;
};

// Builds one change event of task `number` in document "Projekt". The task and its number are the
// same value, so entry links and ids use it twice. The person defaults to "petr"; pass "" for an
// event without an author.
TChangeEvent Event(TChangeKind kind, int number, int minute, std::string text, std::string person = "petr") {
  TChangeEvent e;
  e.Kind = kind;
  e.Number = number;
  e.Task = number;
  // TDateTime counts days, so minutes become a fraction of a day: minute 30 gives 30/1440 of a
  // day, 00:30 on 1.12.2026. Under CET this is written as "2026-12-01T00:30:00+01:00".
  e.Time = EncodeDate(2026, 12, 1) + minute / (24.0 * 60.0);
  e.Document = "Projekt";
  e.TaskText = std::move(text);
  e.Person = std::move(person);
  return e;
}

// The feed's own data. The title goes in as code page 1250 and must come back as UTF-8. Updated is
// 30.11.2026, which an empty feed falls back to.
TAtomFeedInfo Info() {
  TAtomFeedInfo info;
  info.Name = "Projekt";
  info.Title = Utf8ToCp1250("Změny: Projekt");
  info.Author = "Pelmar";
  info.SelfHref = "/pelmar/Projekt/todo/zmeny.atom";
  info.AlternateHref = "/pelmar/Projekt/todo/index.htm";
  info.Updated = EncodeDate(2026, 11, 30);
  return info;
}

// The five events of task 7 are listed newest first, and the entries keep that order. Three events
// share minute 20, two of them notes, so their ids must differ by kind and note number to pass
// ParseValidAtom's duplicate check.
TEST(AtomFeed, KeepsTheRulesOfAtom) {
  TZoneScope zone("CET-1CEST,M3.5.0,M10.5.0/3");
  std::vector<TChangeEvent> events = {Event(TChangeKind::Closed, 7, 30, "Tisk"),
                                      Event(TChangeKind::NoteAdded, 7, 20, "Tisk", ""),
                                      Event(TChangeKind::NoteAdded, 7, 20, "Tisk"),
                                      Event(TChangeKind::Resolved, 7, 20, "Tisk"),
                                      Event(TChangeKind::Created, 7, 10, "Tisk")};
  // Different note numbers are what keep the two notes' ids apart, since kind, task and minute are
  // the same.
  events[1].Note = 41;
  events[2].Note = 40;
  // ParseValidAtom checks the rules every feed must keep. The lines below check this feed's
  // values.
  const TParsedFeed f = ParseValidAtom(WriteAtomFeed(Info(), events));
  ASSERT_EQ(f.error, "");
  EXPECT_EQ(f.feed.titles, std::vector<std::string>{"Změny: Projekt"});
  EXPECT_EQ(f.feed.updated, std::vector<std::string>{"2026-12-01T00:30:00+01:00"});  // the newest event
  EXPECT_EQ(f.feed.authorNames, std::vector<std::string>{"Pelmar"});
  const std::vector<std::pair<std::string, std::string>> feedLinks = {
      {"self", "/pelmar/Projekt/todo/zmeny.atom"}, {"alternate", "/pelmar/Projekt/todo/index.htm"}};
  EXPECT_EQ(f.feed.links, feedLinks);
  ASSERT_EQ(f.entries.size(), events.size());
  for (const TParsedEntry& e : f.entries) {
    ASSERT_EQ(e.ids.size(), 1u);
    // rfind with position 0 is a starts-with test. Every entry id begins with the document's tag
    // and the task number.
    EXPECT_EQ(e.ids[0].rfind("tag:pelmar,2026:Projekt/7/", 0), 0u) << e.ids[0];
    EXPECT_EQ(e.links, (std::vector<std::pair<std::string, std::string>>{
                           {"alternate", "/pelmar/Projekt/todo/7/index.htm"}}));
  }
  EXPECT_EQ(f.entries[0].titles[0], "Úkol 7 uzavřen: Tisk");
  EXPECT_EQ(f.entries[1].titles[0], "Poznámka k úkolu 7: Tisk");
  EXPECT_EQ(f.entries[3].titles[0], "Úkol 7 vyřešen: Tisk");
  EXPECT_EQ(f.entries[4].titles[0], "Úkol 7 vytvořen: Tisk");
  // The stamp in the id is the stored time, 00:10 on 1.12. It is not converted to UTC, which under
  // CET would be 23:10 on 30.11.
  EXPECT_EQ(f.entries[4].ids[0], "tag:pelmar,2026:Projekt/7/created/20261201T001000");
  EXPECT_EQ(f.entries[1].ids[0], "tag:pelmar,2026:Projekt/7/note41/20261201T002000");
  EXPECT_TRUE(f.entries[1].authorNames.empty());  // the feed's author stands for it
  EXPECT_EQ(f.entries[0].authorNames, std::vector<std::string>{"petr"});
}

// With no events, the feed's updated time is Info().Updated. Under UTC0 midnight is written with
// "Z".
TEST(AtomFeed, WithoutEventsItIsStillAFeed) {
  TZoneScope zone("UTC0");
  const TParsedFeed f = Parse(WriteAtomFeed(Info(), {}));
  ASSERT_EQ(f.error, "");
  EXPECT_EQ(f.root, "feed");
  EXPECT_TRUE(f.entries.empty());
  EXPECT_EQ(f.feed.updated, std::vector<std::string>{"2026-11-30T00:00:00Z"});
  EXPECT_EQ(f.feed.ids.size(), 1u);
}

// Whatever a task, a note, a person or a name holds comes back as that
// text; only the control characters that XML forbids are gone.
TEST(AtomFeed, ProbeTextsComeBackAsText) {
  // Each probe is put into every text field at once: task text, person, document, note text, and
  // the feed's name, title and author.
  for (const std::string& probe : atomcheck::ProbeTexts()) {
    TChangeEvent task = Event(TChangeKind::Created, 3, 1, probe, probe);
    task.Document = probe;
    TChangeEvent note = Event(TChangeKind::NoteAdded, 3, 1, "x", probe);
    note.Document = probe;
    note.Note = 9;
    // The note entry's content comes from NoteText, not TaskText, which stays "x".
    note.NoteText = probe;
    TAtomFeedInfo info = Info();
    info.Name = info.Title = info.Author = probe;
    const std::vector<TChangeEvent> events = {task, note};
    const std::string bytes = WriteAtomFeed(info, events);
    // The feed must be UTF-8 even though the probes carry code-page bytes and control characters.
    ASSERT_TRUE(IsValidUtf8(bytes));
    const TParsedFeed f = Parse(bytes);
    ASSERT_EQ(f.error, "") << probe;
    // For example, "nul\0byte\x01...|\x7F" comes back as "nulbyte|\x7F". Bytes below 0x20 go,
    // except tab, LF and CR; 0x7F stays.
    const std::string expected = atomcheck::AsFeedText(probe);
    EXPECT_EQ(f.feed.titles, std::vector<std::string>{expected});
    EXPECT_EQ(f.feed.authorNames, std::vector<std::string>{expected});
    ASSERT_EQ(f.entries.size(), 2u);
    EXPECT_EQ(f.entries[0].contents, std::vector<std::string>{expected});
    EXPECT_EQ(f.entries[1].contents, std::vector<std::string>{expected});
    for (const TParsedEntry& e : f.entries) {
      EXPECT_EQ(e.authorNames, std::vector<std::string>{expected});
      ASSERT_EQ(e.links.size(), 1u);
      // The document part of each entry's link is the probe, URL-encoded.
      EXPECT_EQ(e.links[0].second, "/pelmar/" + UrlEncode(probe) + "/todo/3/index.htm");
    }
    // The title holds the first line of the task's text.
    const std::string firstLine = atomcheck::AsFeedText(Trim(probe.substr(0, probe.find_first_of("\r\n"))));
    EXPECT_EQ(f.entries[0].titles[0], firstLine.empty() ? "Úkol 3 vytvořen" : "Úkol 3 vytvořen: " + firstLine);
  }
}

// The title keeps only the first line, cut to 120 characters with an ellipsis. The content keeps
// the whole text.
TEST(AtomFeed, LongFirstLineIsShortenedInTheTitle) {
  const std::string text = std::string(300, 'a') + "\ndruhý řádek";  // UTF-8, as it comes back
  const TParsedFeed f = Parse(WriteAtomFeed(Info(), std::vector{Event(TChangeKind::Created, 1, 1, Utf8ToCp1250(text))}));
  ASSERT_EQ(f.entries.size(), 1u);
  // The 300 'a's become 120 'a's followed by "…".
  EXPECT_EQ(f.entries[0].titles[0], "Úkol 1 vytvořen: " + std::string(120, 'a') + "…");
  EXPECT_EQ(f.entries[0].contents[0], text);
}

// Each time carries the UTC offset in force on its own date: CET is +01:00 in January and +02:00
// in July under CEST. "<-0330>3:30" is west of UTC, so it is written -03:30.
TEST(AtomFeed, TimesCarryTheOffsetOfTheirDay) {
  struct Case {
    const char* zone;
    DateParts local;
    const char* expected;
  } cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", {2026, 1, 15, 9, 5, 7}, "2026-01-15T09:05:07+01:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", {2026, 7, 15, 23, 59, 59}, "2026-07-15T23:59:59+02:00"},
      {"UTC0", {2026, 7, 15, 12, 0, 0}, "2026-07-15T12:00:00Z"},
      {"<-0330>3:30", {2026, 2, 1, 8, 0, 0}, "2026-02-01T08:00:00-03:30"},
      // An offset with seconds cannot be written: the time in UTC.
      {"<+003015>-0:30:15", {2026, 2, 1, 12, 0, 0}, "2026-02-01T11:29:45Z"},
  };
  for (const Case& c : cases) {
    // The scope is inside the loop, so each case sets its zone and restores TZ before the next
    // one.
    TZoneScope zone(c.zone);
    EXPECT_EQ(Rfc3339Time(EncodeDateTime(c.local)), c.expected) << c.zone;
  }
}

// The writer is deterministic. Equal input gives equal bytes and so an equal ETag, which is a
// quoted 32-digit lowercase hex string. One changed letter in a task's text changes it.
TEST(AtomFeed, SameEventsSameBytesAndTheirETag) {
  const std::vector<TChangeEvent> events = {Event(TChangeKind::Created, 1, 1, "a")};
  const std::string feed = WriteAtomFeed(Info(), events);
  EXPECT_EQ(WriteAtomFeed(Info(), events), feed);
  const std::string etag = AtomFeedETag(feed);
  EXPECT_TRUE(std::regex_match(etag, std::regex("\"[0-9a-f]{32}\""))) << etag;
  EXPECT_EQ(AtomFeedETag(WriteAtomFeed(Info(), events)), etag);
  EXPECT_NE(AtomFeedETag(WriteAtomFeed(Info(), std::vector{Event(TChangeKind::Created, 1, 1, "b")})), etag);
  EXPECT_STREQ(kAtomContentType, "application/atom+xml");
}

// XmlEscape turns the five markup characters into entities. It writes CR as &#13;, because a
// parser would turn a literal CR into LF, while tab and LF stay as they are. It drops other bytes
// below 0x20 and U+FFFE/U+FFFF. Each malformed byte becomes U+FFFD.
TEST(XmlEscape, EscapesAndDropsWhatXmlForbids) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a<b>&\"'", "a&lt;b&gt;&amp;&quot;&apos;"},
      {"x\ry\tz\n", "x&#13;y\tz\n"},
      {std::string("\0\x01\x1f", 3) + "ok\x7f", "ok\x7f"},
      {"\xEF\xBF\xBE\xEF\xBF\xBFok\xEF\xBF\xBD", "ok\xEF\xBF\xBD"},  // U+FFFE, U+FFFF gone; U+FFFD stays
      {"\xC3\xA1\xF0\x9F\x98\x80", "\xC3\xA1\xF0\x9F\x98\x80"},      // á and an emoji as they are
      {"a\xFF" "b\xC3", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},             // malformed: U+FFFD
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},       // a surrogate is malformed
  };
  for (const Case& c : cases) EXPECT_EQ(XmlEscape(c.in), c.out) << c.in;
  // AppendXmlEscape escapes only what it appends and leaves the "<p>" already in the string as it
  // is.
  std::string out = "<p>";
  AppendXmlEscape(out, "&");
  EXPECT_EQ(out, "<p>&amp;");
}

}  // namespace
}  // namespace pv
