// The page being answered and what it is made of: its mode (TPageFlags),
// its state (TPageState), its writer (TPageWriter) and the page itself.
//
// TPage is the page being answered: what its request brought (TPageState),
// the view of the document its SelectDocument hook selected
// (TDocumentView), the writer of its text, and the generator whose hooks
// reach the program. The router (TPageGenerator::Generate) makes one for
// every request and hands it to the page functions (webui/pages.h); the
// helpers that depend on the page (its codes, texts, links, frame) are
// its own, so nothing of one page can reach the next.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/datetime.h"
#include "foundation/deflatejoin.h"
#include "foundation/digest.h"
#include "webui/docview.h"
#include "webui/textformat.h"

namespace pv {

class TDataSet;
class TEnum;
class TField;
class TPageGenerator;

// Page mode of a request.
enum TPageFlag : uint8_t {
  pfFontSize,        // write the font size into the style sheet
  pfFullNavigation,  // the navigation line starts at the document index
  pfEmbedded,        // the request came from the "Todo" user agent
  pfUserKnown,       // a user name is set: solver columns and rows
};

// A set of page flags: `Flags = {pfFontSize, pfEmbedded};`.
class TPageFlags {
 public:
  TPageFlags() = default;
  TPageFlags(std::initializer_list<TPageFlag> flags) {
    for (TPageFlag f : flags) Include(f);
  }
  bool Has(TPageFlag f) const { return (bits_ >> f) & 1u; }
  void Include(TPageFlag f) { bits_ = static_cast<uint8_t>(bits_ | (1u << f)); }
  void Exclude(TPageFlag f) { bits_ = static_cast<uint8_t>(bits_ & ~(1u << f)); }
  bool operator==(const TPageFlags&) const = default;

 private:
  uint8_t bits_ = 0;
};

// Query parameters of a request in their order: name, value.
using TQueryParams = std::vector<std::pair<std::string, std::string>>;

// An entry of the navigation line or of the command row. Without a link the
// entry is plain (navigation line) or greyed (command row); for the command
// row's "{new}" entry an empty link is a link (the empty path prefix).
struct TNavEntry {
  std::string Name;
  std::optional<std::string> Link;
};

// What a reply needs besides the page's text, for a page that is no HTML
// page (the change feeds set it): its media type and its tag.
struct TPageReply {
  std::string ContentType;  // "" = an HTML page in code page 1250
  std::string ETag;         // a quoted strong validator; "" = none
};

// The state of the page being answered: what its request brought and what
// the router and the page derive from it. Generate makes a fresh one for
// every page (in its TPage), so nothing of one page reaches the next.
struct TPageState {
  TPageFlags Flags{pfFontSize, pfFullNavigation};
  std::string UserName;               // "" = none
  std::vector<std::string> Segments;  // lower-case path segments after the prefix
  std::string PathText;               // the segments joined with commas
  TQueryParams Params;
  std::string DocName;                // the document's name from the path, URL-decoded
  std::string DocTitle;               // title of the selected document; "" = none
  std::string LinkPrefix;             // prefix of "todo:" links on the page
  bool ShowFileName = false;          // the footer names the document's file
  TPageReply Reply;                   // the reply's type and tag (Generate returns it)
  std::string SearchText;             // the search box's text (the results page's query)
};

// Text that pages take in unchanged from request to request (a list
// page's kept rows, webui/listrows.h), with what the web server needs of
// it once rather than for every reply: its SHA-256 for the page's tag,
// made when the text is kept, and its deflate piece for a compressed
// reply, made the first time a page with it is compressed.
class TKeptText {
 public:
  explicit TKeptText(std::string_view text) : text_(text), digest_(Sha256(text_)) {}
  TKeptText(const TKeptText&) = delete;
  TKeptText& operator=(const TKeptText&) = delete;

  const std::string& Text() const { return text_; }
  const TSha256& Digest() const { return digest_; }
  // Raises Exception on a failure of zlib (nothing kept then).
  const TDeflatePiece& Piece() const {
    if (!piece_) piece_ = MakeDeflatePiece(text_);
    return *piece_;
  }

 private:
  std::string text_;
  TSha256 digest_;
  mutable std::optional<TDeflatePiece> piece_;
};

// A kept text in a page: where it stands in the page's text.
struct TKeptPart {
  size_t Offset = 0;
  std::shared_ptr<const TKeptText> Text;
};
// The kept texts of a page in the order of the page.
using TKeptParts = std::vector<TKeptPart>;

// What the web server makes of a page and its kept texts: the kept texts
// stand in for their bytes, so neither the tag nor the compressed form of
// a page costs more than the text written for the request.
//
// Whether the kept texts lie in order within `page` (they do, unless a
// page wrote over them); the two below take `kept` as empty otherwise.
bool KeptPartsFit(std::string_view page, const TKeptParts& kept);
// The page's strong tag (TPartsETag, foundation/digest.h) from the text
// around the kept texts and their digests; `suffix` tells another
// representation of the same bytes ("-gz").
std::string PageETag(std::string_view page, const TKeptParts& kept, std::string_view suffix = {});
// Replaces out with the page as one gzip member: the text around the kept
// texts compressed by `joiner`, their deflate pieces joined in (each made
// the first time it is needed). Raises Exception on a failure of zlib.
void GzipPage(TGzipJoiner& joiner, std::string_view page, const TKeptParts& kept, std::string& out);

// Appends the text of a page to the buffer it is built in: the caller's
// (Generate builds right into it, with no copy of its own), and records
// where kept texts went in, so that a reply can be made of the text
// written for this request and the kept texts' own digests and deflate
// pieces. The page's text is only ever appended to.
class TPageWriter {
 public:
  explicit TPageWriter(std::string& text) : text_(text) {}
  void Out(std::string_view text) { text_.append(text); }
  void OutHtmlEscape(std::string_view text) { pv::AppendHtmlEscape(text_, text); }
  // Appends a kept text and records it.
  void OutKept(std::shared_ptr<const TKeptText> kept) {
    kept_.push_back({text_.size(), kept});
    text_.append(kept->Text());
  }
  // Records that the text from `start` to the end, written for this
  // request, was kept just now as `kept` (the same bytes).
  void KeptWritten(size_t start, std::shared_ptr<const TKeptText> kept) {
    kept_.push_back({start, std::move(kept)});
  }
  // The page written so far; pages that lay out many rows append to it
  // directly.
  std::string& Text() { return text_; }
  // The kept texts appended so far, handed over (the writer records none
  // then).
  TKeptParts TakeKept() { return std::move(kept_); }

 private:
  std::string& text_;
  TKeptParts kept_;
};

class TPage {
 public:
  // A page for `generator`'s hooks, written to `out`; its state and view
  // are empty.
  TPage(TPageGenerator& generator, std::string& out) : Writer(out), hooks_(generator) {}
  TPage(const TPage&) = delete;
  TPage& operator=(const TPage&) = delete;

  // What the request brought and the router and the page derive from it.
  TPageState State;
  // The selected document, as SelectDocument filled it (or nothing).
  TDocumentView View;
  // Where the page's text goes.
  TPageWriter Writer;
  void Out(std::string_view text) { Writer.Out(text); }
  void OutHtmlEscape(std::string_view text) { Writer.OutHtmlEscape(text); }

  // The program's hooks and what lives across requests (ListRows).
  TPageGenerator& Hooks() const { return hooks_; }

  // ---- The request ----
  // The user of the page; "" = none.
  const std::string& UserName() const { return State.UserName; }
  // Sets the page's user and pfUserKnown (set exactly when the name is not
  // empty).
  void SetUser(const std::string& name);
  // Query parameters: the first value of that exact name.
  bool HasParam(std::string_view name) const;
  std::string Param(std::string_view name) const;
  // Path segment i, "" beyond the list.
  std::string Segment(size_t i) const;
  // `up` + the home link (TPageGenerator::HomeLinkUrl), or no link when the
  // home link is empty.
  std::optional<std::string> RelativeHomeLink(const std::string& up) const;
  // Query parameter name of a task field: "ID" for MainKeyField, "Note"
  // for MainTextField, otherwise the field name.
  std::string FieldParamName(const std::string& fieldName) const;
  // `tmpl` with "%s" replaced by the display name of the user in the field,
  // HTML-escaped; "" unless the table and field exist and the field gives a
  // non-empty name.
  std::string UserFieldText(const TDataSet* table, const std::string& fieldName, const std::string& tmpl) const;
  // The same for a field found already (null: "").
  std::string UserFieldText(const TField* field, const std::string& tmpl) const;
  // Stores a submitted solver: "" or "0" clears the field; a known user is
  // stored (by number or by name, as ListUsers identifies users); anything
  // else clears the field.
  void SetSolver(TField& field, const std::string& value) const;

  // Values remembered in the document for the next new task.
  std::string RememberedCategory() const;
  void RememberCategory(const std::string& code) const;
  std::string RememberedModule() const;
  void RememberModule(const std::string& module) const;
  std::string RememberedPriority() const;
  void RememberPriority(const std::string& code) const;

  // ---- Page frame ----
  // The head of every page up to and including "<body ...>". The list pages
  // of a document and the index of a program with a feed of all its
  // documents link their change feed in it (FeedLink).
  std::string PageHead() const;
  // The address of the change feed this page links, relative to the page
  // ("zmeny.atom"); "" for none. Known from the path alone: the head is
  // written before the page selects its document.
  std::string FeedLink() const;
  // The footer table and "</body></html>"; with showFile the selected
  // document's file name (and " (crypted)" for a password) on the left.
  std::string PageFooter(bool showFile) const;
  // Navigation line; sets LinkPrefix to linkPrefix.
  void Breadcrumb(std::vector<TNavEntry> entries, const std::string& linkPrefix);
  // Whether the navigation line carries the search box: on every page of
  // a document, and on the index and results page of a program that
  // searches every document.
  bool HasSearchBox() const;
  // Command row; entries above `highest` are greyed.
  void ActionBar(const std::vector<TNavEntry>& entries, int highest);

  // ---- Tasks: codes, icons, colours ----
  // Code of an enumerated field of the table's current record; `def` when
  // the field is missing or null, "" for a number without code.
  static std::string EnumCode(const TDataSet& table, std::string_view field, const TEnum* en,
                              const std::string& def);
  std::string CategoryCode(const TDataSet& table) const;
  std::string StatusCode(const TDataSet& table) const;
  std::string ActivityCode(const TDataSet& table) const;
  std::string PriorityCode(const TDataSet& table) const;
  // Icon names for "/images/" + name + ".gif"; "" = no icon.
  std::string CategoryIcon(const std::string& categoryCode) const;
  std::string PriorityIcon(const std::string& priorityCode) const;
  std::string ActivityIcon(const std::string& activityCode, const std::string& statusCode) const;
  // The markup of a list row's icon: an element of the icon's class, whose
  // rule in every page's style sheet (RowIconStyles) shows the image; an
  // image element for a name without a rule. Thousands of rows draw much
  // faster so than with an image element each.
  static std::string RowIcon(const std::string& icon);
  static const std::string& RowIconStyles();
  // Row colour "#RRGGBB" of a priority icon.
  static std::string PriorityColor(const std::string& priorityIcon);
  // 0 open, 1 "complete", 2 "closed", 3 "deleted".
  static int StateClass(const std::string& activityCode);
  int StateClass(const TDataSet& table) const;

  // ---- Enumeration texts ----
  // The "code=text" entries of a text list, in order.
  static std::vector<std::pair<std::string, std::string>> EnumTextEntries(std::string_view texts);
  const std::string& CategoryText(std::string_view code) const { return View.CategoryTexts.Text(code); }
  const std::string& StatusText(std::string_view code) const { return View.StatusTexts.Text(code); }
  const std::string& ActivityText(std::string_view code) const { return View.ActivityTexts.Text(code); }
  const std::string& PriorityText(std::string_view code) const { return View.PriorityTexts.Text(code); }

  // ---- Values ----
  // Task dates: "d.m.yyyy".
  static std::string ShortDate(TDateTime value);
  // Note and file times: "d.m.yyyy hh:nn" with blanks as "&nbsp;".
  static std::string NoteTime(TDateTime value);
  // The footer's date and time: "d.m.yyyy hh:nn".
  static std::string DateTimeText(TDateTime value);
  // Sort keys of times: "yyyymmddhhnnss".
  static std::string SortTime(TDateTime value);
  // ShortDate of a date field of the current record; "" when null.
  static std::string FieldShortDate(const TDataSet& table, std::string_view field);
  static std::string HtmlEscape(std::string_view text) { return pv::HtmlEscape(text); }
  static std::string AttrEscape(std::string_view text) { return pv::AttrEscape(text); }
  static std::string UrlEncode(std::string_view text) { return pv::UrlEncode(text); }

  // ---- Note text ----
  // The URL of a "todo:" reference on this page.
  std::string ResolveTodoLink(const std::string& reference) const;
  // TextToHtml, with ResolveTodoLink as resolver when `resolve`.
  std::string TextToHtml(std::string_view text, bool asSource, bool rich, bool resolve) const;
  std::string Summary(std::string_view text, bool hasMore, bool resolve) const;
  // Summary, HTML-escaped, appended to the page.
  void OutSummary(std::string_view text, bool hasMore, bool resolve);

 private:
  TPageGenerator& hooks_;
};

}  // namespace pv
