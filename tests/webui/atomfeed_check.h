// A change feed as a feed reader sees it, for the tests of the feed's
// writer and of both programs' feed addresses: the bytes parsed back with
// Qt's XML reader, the rules of Atom (RFC 4287) that a reader relies on,
// and the probe texts (markup, quotes, "]]>", control characters, the code
// page's letters) that must come back as the same text.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QXmlStreamReader>

#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/text.h"

namespace pv::atomcheck {

inline constexpr char kAtom[] = "http://www.w3.org/2005/Atom";

// The elements of the feed itself or of one entry, as UTF-8.
struct TParsedEntry {
  std::vector<std::string> ids, titles, updated, contents;
  std::vector<std::string> authorNames;  // one per author ("" without a name)
  std::vector<std::pair<std::string, std::string>> links;  // rel, href
};
struct TParsedFeed {
  std::string error;
  std::string root, rootNamespace;
  TParsedEntry feed;  // the feed's own elements
  std::vector<TParsedEntry> entries;
};

inline std::string Utf8Of(const QString& s) { return s.toUtf8().toStdString(); }

inline TParsedFeed Parse(const std::string& bytes) {
  TParsedFeed out;
  QXmlStreamReader xml(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
  if (!xml.readNextStartElement()) {
    out.error = "no root";
    return out;
  }
  out.root = Utf8Of(xml.name().toString());
  out.rootNamespace = Utf8Of(xml.namespaceUri().toString());
  TParsedEntry* current = &out.feed;
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isEndElement() && xml.name() == QLatin1String("entry")) current = &out.feed;
    if (!xml.isStartElement()) continue;
    if (xml.namespaceUri() != QLatin1String(kAtom)) continue;
    const QString name = xml.name().toString();
    if (name == "entry") {
      out.entries.emplace_back();
      current = &out.entries.back();
    } else if (name == "link") {
      current->links.emplace_back(Utf8Of(xml.attributes().value("rel").toString()),
                                  Utf8Of(xml.attributes().value("href").toString()));
    } else if (name == "author") {
      current->authorNames.emplace_back();
    } else if (name == "name" && !current->authorNames.empty()) {
      current->authorNames.back() = Utf8Of(xml.readElementText());
    } else if (name == "id" || name == "title" || name == "updated" || name == "content") {
      const std::string text = Utf8Of(xml.readElementText());
      (name == "id" ? current->ids : name == "title" ? current->titles : name == "updated" ? current->updated
                                                                                           : current->contents)
          .push_back(text);
    }
  }
  if (xml.hasError()) out.error = Utf8Of(xml.errorString());
  return out;
}

inline bool IsRfc3339(const std::string& s) {
  static const std::regex form(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2}))");
  return std::regex_match(s, form) && QDateTime::fromString(QString::fromStdString(s), Qt::ISODate).isValid();
}

// Parses a feed and checks what Atom asks of every feed: UTF-8, well-formed,
// the root "feed" in Atom's namespace with one id, title and updated; every
// entry with one id (no id twice, the feed's included), one title, one
// updated time, a link to its page and an author of its own or the feed's;
// every time RFC 3339, no author without a name.
inline TParsedFeed ParseValidAtom(const std::string& bytes) {
  EXPECT_TRUE(IsValidUtf8(bytes));
  TParsedFeed f = Parse(bytes);
  EXPECT_EQ(f.error, "");
  EXPECT_EQ(f.root, "feed");
  EXPECT_EQ(f.rootNamespace, kAtom);
  EXPECT_EQ(f.feed.ids.size(), 1u);
  EXPECT_EQ(f.feed.titles.size(), 1u);
  EXPECT_EQ(f.feed.updated.size(), 1u);
  for (const std::string& time : f.feed.updated) EXPECT_TRUE(IsRfc3339(time)) << time;
  std::set<std::string> ids(f.feed.ids.begin(), f.feed.ids.end());
  for (const TParsedEntry& e : f.entries) {
    EXPECT_EQ(e.ids.size(), 1u);
    for (const std::string& id : e.ids) EXPECT_TRUE(ids.insert(id).second) << "id twice: " << id;
    EXPECT_EQ(e.titles.size(), 1u);
    EXPECT_EQ(e.updated.size(), 1u);
    for (const std::string& time : e.updated) EXPECT_TRUE(IsRfc3339(time)) << time;
    EXPECT_TRUE(!e.authorNames.empty() || !f.feed.authorNames.empty()) << "an entry without an author";
    for (const std::string& name : e.authorNames) EXPECT_FALSE(name.empty());
    bool alternate = false;
    for (const auto& [rel, href] : e.links) alternate = alternate || (rel == "alternate" && !href.empty());
    EXPECT_TRUE(alternate) << "an entry without a link to its page";
  }
  for (const std::string& name : f.feed.authorNames) EXPECT_FALSE(name.empty());
  return f;
}

// The characters of the code page above ASCII: every letter with a
// diacritic and the rest of its high half (the five bytes without a
// character aside); 123 of them, given in two halves so that each is whole
// in a title.
inline std::string HighHalf() {
  std::string all;
  for (int c = 0x80; c <= 0xFF; ++c)
    if (Cp1250ToUnicode(static_cast<unsigned char>(c)) != 0xFFFD) all += static_cast<char>(c);
  return all;
}

// Texts (code page 1250) that would break out of the feed's markup, or a
// page's, if they were not escaped.
inline std::vector<std::string> ProbeTexts() {
  return {
      "<script>alert(1)</script>",
      "\" onmouseover=\"alert(1)\" x='",
      "a & b &amp; &#60; &lt;",
      "<![CDATA[x]]> ]]> ]]",
      "javascript:alert(1)",
      std::string("nul\0byte", 8) + "\x01\x08\x0B\x0C\x1F|\x7F",
      "tab\tline\nCR\r\nend\r",
      HighHalf().substr(0, 64),
      HighHalf().substr(64),
  };
}

// A probe as it comes back: in UTF-8, without the control characters XML
// forbids.
inline std::string AsFeedText(const std::string& cp1250) {
  std::string utf8 = Cp1250ToUtf8(cp1250);
  std::erase_if(utf8, [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 && b != '\t' && b != '\n' && b != '\r';
  });
  return utf8;
}

// ---- A feed served over HTTP (the replies of tests/webserver/webserver_support.h) ----

// The reply to a feed's address: 200, Atom in UTF-8 with a tag, and a
// valid feed.
template <typename TReply>
TParsedFeed ParseFeedReply(const TReply& reply) {
  EXPECT_EQ(reply.status, 200) << reply.statusLine;
  EXPECT_EQ(reply.Header("Content-Type"), "application/atom+xml; charset=utf-8");
  EXPECT_NE(reply.Header("ETag"), "");
  return ParseValidAtom(reply.body);
}

// A reader that holds the feed of `etag` asks again: naming the tag (also
// weakly, among others) gets 304 with the tag and no body. `get(headers)`
// asks for the feed with the header lines given.
template <typename TGet>
void ExpectNotModified(const TGet& get, const std::string& etag) {
  for (const std::string& header : {etag, "\"other\", W/" + etag}) {
    SCOPED_TRACE(header);
    const auto reply = get("If-None-Match: " + header + "\r\n");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 304) << reply->statusLine;
    EXPECT_EQ(reply->Header("ETag"), etag);
    EXPECT_EQ(reply->body, "");
  }
}

}  // namespace pv::atomcheck
