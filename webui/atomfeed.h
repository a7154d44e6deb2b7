// The change feed as an Atom 1.0 document (RFC 4287) in UTF-8: the events
// of document/changefeed.h, newest first, one entry each.
//
//  - The feed: its id (a tag: URI, below), title, updated (the newest
//    event's time, or TAtomFeedInfo::Updated when there is none), a link
//    to itself (rel="self") and to the page it follows (rel="alternate"),
//    and an author (the program), which every entry without a person of
//    its own inherits.
//  - An entry: its id; a title of the task's number, what happened and the
//    first line of the task's text ("Úkol 12 vyřešen: Tisk štítků");
//    updated (the event's time); the person as author when there is one; a
//    link to the task's page (an absolute path, as the pages link a task:
//    "/pelmar/<document>/todo/<number>/index.htm"); the whole text of the
//    task, or of the note, as text content.
//  - Ids are tag: URIs (RFC 4151) that stay the same for the same event:
//    "tag:<authority>:<document>/<number>/<kind>/<time>", the kind one of
//    created, resolved, closed, note<key>, the time the stored local time
//    as yyyymmddThhnnss, the document's name URL-encoded as in the pages'
//    links. A reopened task resolved again is a new event with a new id.
//    The feed's own id is "tag:<authority>:<document>/zmeny" ("…:zmeny"
//    over all of Vostrel's groups).
//  - Times are RFC 3339 with the offset of the local time zone at that
//    time ("2026-12-18T01:35:21+01:00"; "Z" where it is UTC). An offset
//    that is not whole minutes (a zone's local mean time of long ago)
//    cannot be written: such a time is given in UTC.
//  - Every text passes through Cp1250ToUtf8 and XmlEscape
//    (foundation/escape.h): markup in a task comes back as the same text,
//    and the control characters XML forbids are dropped.
//  - The same events and info give the same bytes; AtomFeedETag names them.
#pragma once

#include <span>
#include <string>

#include "document/changefeed.h"
#include "foundation/datetime.h"

namespace pv {

// The feed's media type, for the reply's Content-Type.
inline constexpr char kAtomContentType[] = "application/atom+xml";

struct TAtomFeedInfo {
  // The tag: URIs' tagging entity: a name and a year (RFC 4151).
  std::string TagAuthority = "pelmar,2026";
  // What the feed covers, in its id: the document's name (CP1250); "" for
  // all of Vostrel's groups.
  std::string Name;
  std::string Title;   // CP1250
  std::string Author;  // CP1250: the program
  // Absolute paths (already URL-encoded): the feed itself and the page it
  // follows (the overview, or Vostrel's index).
  std::string SelfHref;
  std::string AlternateHref;
  // Where the pages live ("/pelmar/") and a task's page ("index.htm").
  std::string PageBase = "/pelmar/";
  std::string TaskPage = "index.htm";
  // The feed's time when there are no events: something that does not
  // change on every request (the document's time), so that the same
  // document gives the same bytes.
  TDateTime Updated = 0;
};

// "2026-12-18T01:35:21+01:00" for a local time.
std::string Rfc3339Time(TDateTime localTime);

// The absolute path of a task's page:
// base + UrlEncode(document) + "/todo/" + number + "/" + page.
std::string TaskPageHref(const std::string& base, const std::string& document, int number, const std::string& page);

// The entry's id (see above).
std::string ChangeEventId(const std::string& tagAuthority, const TChangeEvent& event);

// The feed of the events (newest first, as NewestChanges gives them).
std::string WriteAtomFeed(const TAtomFeedInfo& info, std::span<const TChangeEvent> events);

// The ETag of the feed's bytes (a quoted strong validator).
std::string AtomFeedETag(const std::string& feed);

}  // namespace pv
