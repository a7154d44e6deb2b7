// The change feeds: "D/todo/zmeny.atom" for one document and
// "zmeny.atom" for all of them (where the program has such a feed), each
// the newest events of document/changefeed.h as Atom (webui/atomfeed.h),
// and the link of the list pages' head to them.
//
// A feed is no HTML page: the router writes it without the page frame and
// the page's reply names its media type and its tag (TPageState::Reply),
// which the web server answers with. A document's feed selects the
// document as its pages do (the same log-on, EBadPassword for a refused
// one); one that cannot be selected, and the feed of all documents of a
// program without one, are errors (not found): a feed reader gets no HTML
// index redirected to.
#include <span>

#include "document/pelmar.h"
#include "foundation/errors.h"
#include "foundation/escape.h"
#include "foundation/text.h"
#include "webui/atomfeed.h"
#include "webui/pagegen.h"

namespace pv {
namespace {

// The feed's name, in a document's folder and at the top.
constexpr char kFeedName[] = "zmeny.atom";

// The feed's time while there is no event: fixed, so that the same
// document gives the same bytes.
TDateTime NoEventsTime() { return EncodeDate(2000, 1, 1); }

bool IsDocumentListPage(const std::string& name, const std::string& defaultDoc) {
  return name == defaultDoc || name == "resolved.htm" || name == "history.htm";
}

}  // namespace

bool TPageGenerator::IsChangeFeed(const TPageState& state) {
  const std::vector<std::string>& s = state.Segments;
  return (s.size() == 1 && s[0] == kFeedName) || (s.size() == 3 && s[1] == "todo" && s[2] == kFeedName);
}

void TPageGenerator::WriteChangeFeed(TPage& page, const TPageRequest& request) {
  TAtomFeedInfo info;
  info.Author = ProgramName();
  info.TaskPage = DefaultDocName();
  info.Updated = NoEventsTime();
  const TPersonName person = [this](const TField& field) { return UserDisplayName(field); };
  std::vector<TChangeEvent> events;
  if (page.State.Segments.size() == 1) {
    if (!HasAllChangesFeed()) throw Exception("This program has no change feed of all its documents");
    const std::vector<TChangeSource> sources = AllChangeSources();
    events = NewestChanges(sources, kChangeFeedLength, person);
    info.Title = Utf8ToCp1250("Změny ve všech úkolnících");
    info.SelfHref = info.PageBase + kFeedName;
    info.AlternateHref = HomeUrl();
  } else {
    if (!SelectPageDocument(page, request))
      throw Exception("No document '" + page.State.DocName + "' for the change feed");
    const std::string& name = page.State.DocTitle;
    if (!page.View.Document || !page.View.Tasks) throw Exception("The document '" + name + "' has no task table");
    const TChangeSource source{page.View.Document, name, ChangeFeedFields(page.View)};
    events = NewestChanges(std::span(&source, 1), kChangeFeedLength, person);
    info.Name = name;
    info.Title = Utf8ToCp1250("Změny: ") + name;
    const std::string folder = info.PageBase + UrlEncode(name) + "/todo/";
    info.SelfHref = folder + kFeedName;
    info.AlternateHref = folder + DefaultDocName();
  }
  const std::string feed = WriteAtomFeed(info, events);
  page.State.Reply.ContentType = std::string(kAtomContentType) + "; charset=utf-8";
  page.State.Reply.ETag = AtomFeedETag(feed);
  page.Out(feed);
}

std::string TPage::FeedLink() const {
  const std::vector<std::string>& s = State.Segments;
  const std::string defaultDoc = hooks_.DefaultDocName();
  const char* title = nullptr;
  if (s.size() == 3 && s[1] == "todo" && IsDocumentListPage(s[2], defaultDoc))
    title = "Změny úkolů";
  else if (s.size() == 1 && s[0] == defaultDoc && hooks_.HasAllChangesFeed())
    title = "Změny ve všech úkolnících";
  if (!title) return {};
  return std::string("<link rel=\"alternate\" type=\"") + kAtomContentType + "\" title=\"" +
         AttrEscape(Utf8ToCp1250(title)) + "\" href=\"" + kFeedName + "\">";
}

}  // namespace pv
