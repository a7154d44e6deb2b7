#include "webui/atomfeed.h"

#include <cstdio>
#include <ctime>

#include "foundation/digest.h"
#include "foundation/errors.h"
#include "foundation/escape.h"
#include "foundation/text.h"

namespace pv {
namespace {

// A title keeps this many characters of the task's first line.
constexpr size_t kTitleChars = 120;

const char* KindName(TChangeKind kind) {
  switch (kind) {
    case TChangeKind::Created: return "created";
    case TChangeKind::NoteAdded: return "note";
    case TChangeKind::Resolved: return "resolved";
    case TChangeKind::Closed: return "closed";
  }
  return "created";
}

// What happened, in UTF-8: "Úkol 12 vyřešen".
std::string KindTitle(const TChangeEvent& e) {
  const std::string n = std::to_string(e.Number);
  switch (e.Kind) {
    case TChangeKind::Created: return "Úkol " + n + " vytvořen";
    case TChangeKind::NoteAdded: return "Poznámka k úkolu " + n;
    case TChangeKind::Resolved: return "Úkol " + n + " vyřešen";
    case TChangeKind::Closed: return "Úkol " + n + " uzavřen";
  }
  return n;
}

// The first line of a text (CP1250), trimmed and shortened.
std::string FirstLine(const std::string& text) {
  const std::string line = Trim(text.substr(0, text.find_first_of("\r\n")));
  if (line.size() <= kTitleChars) return line;
  return Trim(line.substr(0, kTitleChars)) + "\x85";  // the ellipsis of the code page
}

void AppendText(std::string& out, const std::string& cp1250) { AppendXmlEscape(out, Cp1250ToUtf8(cp1250)); }

void AppendElement(std::string& out, const char* indent, const char* name, const std::string& escaped) {
  out.append(indent).append("<").append(name).append(">").append(escaped).append("</").append(name).append(">\n");
}

void AppendLink(std::string& out, const char* indent, const char* rel, const char* type, const std::string& href) {
  out.append(indent).append("<link rel=\"").append(rel).append("\" type=\"").append(type).append("\" href=\"");
  AppendXmlEscape(out, href);
  out.append("\"/>\n");
}

void AppendAuthor(std::string& out, const char* indent, const std::string& cp1250) {
  out.append(indent).append("<author><name>");
  AppendText(out, cp1250);
  out.append("</name></author>\n");
}

}  // namespace

std::string Rfc3339Time(TDateTime localTime) {
  const std::time_t t = DateTimeToUnix(localTime);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) throw EConvertError("Invalid time value");
  // An offset of whole minutes is written as it is; one with seconds (a
  // zone's local mean time before 1900 or so) cannot be, so that time is
  // written in UTC.
  const bool wholeMinutes = tm.tm_gmtoff % 60 == 0;
  if (!wholeMinutes && !gmtime_r(&t, &tm)) throw EConvertError("Invalid time value");
  char text[40];
  int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                        tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  const long offset = wholeMinutes ? tm.tm_gmtoff / 60 : 0;  // minutes east of UTC
  if (offset == 0) return std::string(text, static_cast<size_t>(n)) + "Z";
  const long magnitude = offset < 0 ? -offset : offset;
  n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%c%02ld:%02ld", offset < 0 ? '-' : '+',
                     magnitude / 60, magnitude % 60);
  return std::string(text, static_cast<size_t>(n));
}

std::string TaskPageHref(const std::string& base, const std::string& document, int number, const std::string& page) {
  return base + UrlEncode(document) + "/todo/" + std::to_string(number) + "/" + page;
}

std::string ChangeEventId(const std::string& tagAuthority, const TChangeEvent& event) {
  std::string kind = KindName(event.Kind);
  if (event.Kind == TChangeKind::NoteAdded) kind += std::to_string(event.Note);
  return "tag:" + tagAuthority + ":" + UrlEncode(event.Document) + "/" + std::to_string(event.Number) + "/" + kind +
         "/" + FormatDateTime("yyyymmdd'T'hhnnss", event.Time);
}

std::string WriteAtomFeed(const TAtomFeedInfo& info, std::span<const TChangeEvent> events) {
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                    "<feed xmlns=\"http://www.w3.org/2005/Atom\" xml:lang=\"cs\">\n";
  std::string id = "tag:" + info.TagAuthority + ":";
  if (!info.Name.empty()) id += UrlEncode(info.Name) + "/";
  AppendElement(out, "  ", "id", XmlEscape(id + "zmeny"));
  std::string title;
  AppendText(title, info.Title);
  AppendElement(out, "  ", "title", title);
  AppendElement(out, "  ", "updated", Rfc3339Time(events.empty() ? info.Updated : events.front().Time));
  AppendLink(out, "  ", "self", kAtomContentType, info.SelfHref);
  AppendLink(out, "  ", "alternate", "text/html", info.AlternateHref);
  AppendAuthor(out, "  ", info.Author);
  for (const TChangeEvent& e : events) {
    out += "  <entry>\n";
    AppendElement(out, "    ", "id", XmlEscape(ChangeEventId(info.TagAuthority, e)));
    std::string entryTitle = KindTitle(e);
    const std::string line = FirstLine(e.TaskText);
    if (!line.empty()) entryTitle += ": " + Cp1250ToUtf8(line);
    AppendElement(out, "    ", "title", XmlEscape(entryTitle));
    AppendElement(out, "    ", "updated", Rfc3339Time(e.Time));
    if (!e.Person.empty()) AppendAuthor(out, "    ", e.Person);
    AppendLink(out, "    ", "alternate", "text/html", TaskPageHref(info.PageBase, e.Document, e.Number, info.TaskPage));
    out += "    <content type=\"text\">";
    AppendText(out, e.Kind == TChangeKind::NoteAdded ? e.NoteText : e.TaskText);
    out += "</content>\n  </entry>\n";
  }
  out += "</feed>\n";
  return out;
}

std::string AtomFeedETag(const std::string& feed) { return ContentETag(feed); }

}  // namespace pv
