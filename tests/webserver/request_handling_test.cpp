// Generated pages over real sockets: routing of paths, query parameters,
// credentials, page modes, the events around a page and the replies for
// the generator's results and exceptions.
#include <gtest/gtest.h>

#include <regex>

#include "foundation/text.h"
#include "webserver_support.h"

namespace pv {
namespace {

using test::Gunzip;
using test::TFakeGenerator;
using test::TLogCapture;
using test::TReply;
using test::TTestClient;

class RequestHandlingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.Port = 0;
    server.UrlPrefix = "pelmar";
    server.OnRequest = [this](TRequestPhase phase, const std::string& host,
                              const std::string& user, const std::string& password) {
      requests.push_back({phase, host, user, password});
      if (!user.empty()) gen.logonUser = user;
    };
    server.SetActive(true);
  }

  TReply Get(const std::string& target, const std::string& headers = "",
             const std::string& version = "HTTP/1.1") {
    TTestClient client(server.ActualPort());
    auto reply = client.Request("GET " + target + " " + version + "\r\nHost: 127.0.0.1\r\n" +
                                headers + "\r\n");
    EXPECT_TRUE(reply.has_value()) << target;
    return reply.value_or(TReply());
  }

  struct TCall {
    TRequestPhase phase;
    std::string host, user, password;
    bool operator==(const TCall&) const = default;
  };
  TLogCapture log;
  TFakeGenerator gen;
  TWebServer server{gen};
  std::vector<TCall> requests;
};

// Paths become lower-case segments after the prefix; directory-like paths
// get the default page; the generator sees both the list and PathText.
TEST_F(RequestHandlingTest, PathsReachTheGeneratorAsSegments) {
  struct TCase {
    std::string path;
    std::string pathText;
  };
  const TCase cases[] = {
      {"/pelmar", "index.htm"},
      {"/pelmar/", "index.htm"},
      {"/PELMAR/Doc/Todo/12", "doc,todo,12,index.htm"},
      {"/pelmar/doc/todo", "doc,todo,index.htm"},
      {"/pelmar/doc/todo/", "doc,todo,index.htm"},
      {"/pelmar/doc/todo/12/edit.htm", "doc,todo,12,edit.htm"},
      {"/pelmar/doc/todo/x", "doc,todo,x"},
      {"/pelmar/doc/todo/-1", "doc,todo,-1"},
      {"/pelmar/doc/list", "doc,list"},
      {"/pelmar/about.htm/x", "about.htm,x"},
      {"/pelmar/My%20Doc/todo/3?x=1", "my%20doc,todo,3,index.htm"},
  };
  for (const auto& c : cases) {
    gen.selects.clear();
    gen.request.reset();
    TReply reply = Get(c.path);
    EXPECT_EQ(gen.request.value().PathText, c.pathText) << c.path;
    EXPECT_EQ(TWebServer::JoinPath(gen.request.value().Segments), c.pathText) << c.path;
  }
  // "//doc" keeps its empty segment: the path after the prefix is ",doc,todo".
  Get("/pelmar//doc/todo");
  EXPECT_EQ(gen.request.value().PathText, ",doc,todo");
}

// The document name is decoded for the known-document check; a document
// that is not known gets no default page.
TEST_F(RequestHandlingTest, OnCheckDocumentDecidesAboutTheDefaultPage) {
  std::vector<std::string> asked;
  server.OnCheckDocument = [&](const std::string& name) {
    asked.push_back(name);
    return name == "my doc";
  };
  Get("/pelmar/My+Doc/Todo");
  EXPECT_EQ(gen.request.value().PathText, "my+doc,todo,index.htm");
  Get("/pelmar/Other/todo");
  EXPECT_EQ(gen.request.value().PathText, "other,todo");
  EXPECT_EQ(asked, (std::vector<std::string>{"my doc", "other"}));
}

// The pages' links name a document in code page 1250; a name typed into
// a browser's address bar arrives in UTF-8 and reaches the same document.
// A name is read as UTF-8 only when it names no document as it stands.
TEST_F(RequestHandlingTest, ADocumentNameTypedInUtf8ReachesThatDocument) {
  const std::string known = Utf8ToCp1250("ukázka");   // segments come in lower case
  const std::string alsoUtf8 = "\xC8\x9A";         // "Čš" in code page 1250, valid UTF-8 as well
  server.OnCheckDocument = [&](const std::string& name) { return name == known || name == alsoUtf8; };
  struct TCase {
    const char* path;
    std::string selected;  // the name SelectDocument is asked for
    const char* pathText;
  };
  const TCase cases[] = {
      {"/pelmar/Uk%C3%A1zka/todo/", known, "uk%e1zka,todo,index.htm"},  // typed: UTF-8
      {"/pelmar/Uk%E1zka/todo/", known, "uk%e1zka,todo,index.htm"},     // a link: code page 1250
      {"/pelmar/%C8%9A/todo/", alsoUtf8, "%c8%9a,todo,index.htm"},      // known as it stands
      {"/pelmar/Nic%C3%A1/todo/", "nic\xC3\xA1", "nic%c3%a1,todo"},   // no such document either way
      {"/pelmar/%E6%97%A5/todo/", "\xE6\x97\xA5", "%e6%97%a5,todo"}, // not in code page 1250
  };
  for (const auto& c : cases) {
    gen.selects.clear();
    Get(c.path);
    EXPECT_EQ(gen.request.value().PathText, c.pathText) << c.path;
    ASSERT_EQ(gen.selects.size(), 1u) << c.path;
    EXPECT_EQ(gen.selects[0].name, c.selected) << c.path;
  }
}

TEST_F(RequestHandlingTest, PathsOutsideThePrefixAreStaticFiles) {
  for (const char* path : {"/", "/images/bug.gif", "/pelmarx/index.htm", "/index.htm"}) {
    gen.request.reset();
    TReply reply = Get(path);
    EXPECT_EQ(reply.status, 404) << path;  // no document root in this fixture
    EXPECT_FALSE(gen.request.has_value()) << path;
    EXPECT_TRUE(requests.empty()) << path;
  }
}

TEST_F(RequestHandlingTest, QueryParametersAreDecodedInOrder) {
  Get("/pelmar/?a=1&b=x+y&c=%41%42&d&e=f=g&&ID=%C8");
  TQueryParams expected = {{"a", "1"}, {"b", "x y"}, {"c", "AB"}, {"d", ""},
                           {"e", "f=g"}, {"ID", "\xC8"}};
  EXPECT_EQ(gen.request.value().Params, expected);
}

TEST_F(RequestHandlingTest, MalformedEscapesAreBadRequests) {
  for (const char* target : {"/pelmar/?a=%zz", "/pelmar/?a=%4", "/pelmar/?%", "/pelmar/d%g1/todo"}) {
    TReply reply = Get(target);
    EXPECT_EQ(reply.status, 400) << target;
    EXPECT_EQ(reply.Header("Connection"), "close") << target;
  }
  EXPECT_TRUE(requests.empty());  // rejected before any page work
}

TEST_F(RequestHandlingTest, BasicCredentialsReachOnRequestAndTheGenerator) {
  gen.onSelect = [] { return std::string(); };
  // "Jan Novák:tajné heslo:2" in CP1250
  Get("/pelmar/doc/todo/", "Authorization: Basic SmFuIE5vduFrOnRham7pIGhlc2xvOjI=\r\n");
  ASSERT_EQ(gen.selects.size(), 1u);
  EXPECT_EQ(gen.selects[0].user, "Jan Nov\xE1k");
  EXPECT_EQ(gen.selects[0].password, "tajn\xE9 heslo:2");
  EXPECT_EQ(gen.selects[0].name, "doc");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], (TCall{TRequestPhase::BeforePage, "127.0.0.1", "Jan Nov\xE1k", "tajn\xE9 heslo:2"}));
  EXPECT_EQ(requests[1], (TCall{TRequestPhase::AfterPage, "", "", ""}));
}

TEST(ParseBasicAuthTest, Cases) {
  struct TCase {
    std::string header, user, password;
  };
  const TCase cases[] = {
      {"Basic dXNlcjpwYXNz", "user", "pass"},
      {"basic dXNlcjpwYXNz", "user", "pass"},      // the scheme is case-insensitive
      {"Basic dTpwOnE=", "u", "p:q"},              // the first colon separates
      {"Basic Og==", "", ""},                      // ":"
      {"Basic dXNlcg==", "", ""},                  // no colon
      {"Basic ", "", ""},
      {"Basic !!!", "", ""},                       // not Base64
      {"Bearer dXNlcjpwYXNz", "", ""},
      {"Basicd XNlcjpwYXNz", "", ""},
      {"", "", ""},
      // Browsers send UTF-8; the system's names are code page 1250. Bytes
      // that are no UTF-8 are taken as code page 1250 already.
      {"Basic SmnFmcOtOmhlc2xv", "Ji\xF8\xED", "heslo"},
      {"Basic Smn47TpoZXNsbw==", "Ji\xF8\xED", "heslo"},
  };
  for (const auto& c : cases) {
    std::string user = "x", password = "y";
    TWebServer::ParseBasicAuth(c.header, user, password);
    EXPECT_EQ(user, c.user) << c.header;
    EXPECT_EQ(password, c.password) << c.header;
  }
}

// The page mode comes from the User-Agent; a font size of 0 drops pfFontSize.
TEST_F(RequestHandlingTest, PageModesFollowTheUserAgent) {
  struct TCase {
    std::string agent;
    int fontSize;
    bool fontFlag, full, embedded;
  };
  const TCase cases[] = {
      {"Todo", 10, true, false, true},
      {"todo", 10, true, true, false},
      {"Mozilla/5.0", 12, true, true, false},
      {"", 10, true, true, false},
      {"Todo", 0, false, false, true},
      {"Mozilla/5.0", 0, false, true, false},
  };
  for (const auto& c : cases) {
    gen.fontSize = c.fontSize;
    gen.request.reset();
    TReply reply = Get("/pelmar/", c.agent.empty() ? "" : "User-Agent: " + c.agent + "\r\n");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(gen.request.value().Flags.Has(pfFontSize), c.fontFlag) << c.agent << c.fontSize;
    EXPECT_EQ(gen.request.value().Flags.Has(pfFullNavigation), c.full) << c.agent;
    EXPECT_EQ(gen.request.value().Flags.Has(pfEmbedded), c.embedded) << c.agent;
    EXPECT_EQ(reply.body.find("font-size") != std::string::npos, c.fontFlag) << c.agent;
  }
}

TEST_F(RequestHandlingTest, OnBeforeRequestMayChangeTheFlags) {
  int calls = 0;
  server.OnBeforeRequest = [&](TWebServer& sender, TPageFlags& flags) {
    EXPECT_EQ(&sender, &server);
    ++calls;
    flags.Exclude(pfFullNavigation);
  };
  Get("/pelmar/");
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(gen.request.value().Flags.Has(pfFullNavigation));
  Get("/images/bug.gif");  // static files are no pages
  EXPECT_EQ(calls, 1);
}

// OnRequest brackets each page; the user a document's log-on names is the
// user of that page only, whatever the page did, also when it failed: the
// next page has the user OnRequest logged on.
TEST_F(RequestHandlingTest, ADocumentsUserLastsForItsPageOnly) {
  const std::function<std::string()> behaviours[] = {
      [] { return std::string(); },
      []() -> std::string { throw EBadPassword(""); },
      []() -> std::string { throw std::runtime_error("x"); },
  };
  gen.documentUser = "document user";
  for (const auto& behaviour : behaviours) {
    requests.clear();
    gen.onSelect = behaviour;
    Get("/pelmar/doc/todo/", "Authorization: Basic YWxpY2U6cHc=\r\n");  // alice:pw
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], (TCall{TRequestPhase::BeforePage, "127.0.0.1", "alice", "pw"}));
    EXPECT_EQ(requests[1], (TCall{TRequestPhase::AfterPage, "", "", ""}));
    const TReply index = Get("/pelmar/");
    EXPECT_EQ(index.status, 200);
    EXPECT_NE(index.body.find("[&nbsp;alice&nbsp;]"), std::string::npos) << index.body;
    EXPECT_EQ(index.body.find("document"), std::string::npos) << index.body;
  }
}

TEST_F(RequestHandlingTest, PeerAddressIsKnownDuringTheRequestOnly) {
  std::string peer;
  bool loopback = false;
  server.OnRequest = [&](TRequestPhase phase, const std::string&, const std::string&,
                         const std::string&) {
    if (phase == TRequestPhase::AfterPage) return;
    peer = server.PeerAddress();
    loopback = server.PeerIsLoopback();
  };
  Get("/pelmar/", "");
  EXPECT_EQ(peer, "127.0.0.1");
  EXPECT_TRUE(loopback);
  EXPECT_EQ(server.PeerAddress(), "");
  EXPECT_FALSE(server.PeerIsLoopback());
}

// A browser may keep a page but asks again before it shows it (the tag,
// "no-cache"; older browsers go by the Pragma).
TEST_F(RequestHandlingTest, APageIsAnsweredWithItsTagAndWithoutCaching) {
  TReply reply = Get("/pelmar/");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 OK");
  const std::string etag = reply.Header("ETag");
  EXPECT_TRUE(std::regex_match(etag, std::regex("\"[0-9a-f]{32}\""))) << etag;
  EXPECT_EQ(reply.head.substr(reply.head.find("\r\n")) + "\r\n",
            "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(reply.body.size()) +
                "\r\nETag: " + etag + "\r\nCache-Control: no-cache\r\nPragma: no-cache\r\nVary: Accept-Encoding\r\n" +
                test::kProtectiveHeaderLines);
  EXPECT_EQ(reply.body.rfind("<html>", 0), 0u);
  EXPECT_NE(reply.body.find("</body></html>"), std::string::npos);
}

// Also when the client accepts gzip: the fixed replies are never compressed.
TEST_F(RequestHandlingTest, ARedirectHasExactlyTheseBytes) {
  const std::string body =
      "<HTML><HEAD><TITLE>302 Moved Temporarily</TITLE></HEAD>"
      "<BODY><H1>302 Moved Temporarily</H1></BODY></HTML>\r\n";
  for (std::string version : {"HTTP/1.0", "HTTP/1.1"})
  for (std::string accept : {"", "Accept-Encoding: gzip\r\n"}) {
    TReply reply = Get("/pelmar/nodoc/todo/", accept, version);  // no title: back to the index
    EXPECT_EQ(reply.raw, version +
                             " 302 Moved Temporarily\r\n"
                             "Content-Type: text/html\r\n"
                             "Location: /pelmar/index.htm\r\n"
                             "Content-Length: 107\r\n" +
                             test::kProtectiveHeaderLines + "\r\n" + body);
  }
  gen.onSelect = []() -> std::string { throw ERedirect("12/index.htm?a=\"b\"\r\nX: y"); };
  TReply reply = Get("/pelmar/doc/todo/update.exe");
  EXPECT_EQ(reply.Header("Location"), "12/index.htm?a=\"b\"X: y");  // no header injection
  EXPECT_FALSE(reply.HasHeader("X"));
}

TEST_F(RequestHandlingTest, ABadPasswordAsksForCredentialsOfTheDocument) {
  gen.onSelect = []() -> std::string { throw EBadPassword(""); };
  TReply reply = Get("/pelmar/Projekt/todo/12", "Accept-Encoding: gzip, deflate\r\n");
  const std::string body =
      "<html><head><title>401 Unauthorized</title></head><body><h1>401 Unauthorized</h1>"
      "<p>/pelmar/Projekt/todo/12</p></body></html>\r\n";
  EXPECT_EQ(reply.raw,
            "HTTP/1.1 401 Unauthorized\r\n"
            "Content-Type: text/html\r\n"
            "Content-Length: " + std::to_string(body.size()) + "\r\n"
            "WWW-Authenticate: Basic realm=\"projekt\", charset=\"UTF-8\"\r\n" +
            test::kProtectiveHeaderLines + "\r\n" + body);
  // The server program's authentication may refuse before any page work.
  server.OnRequest = [](TRequestPhase phase, const std::string&, const std::string&,
                        const std::string&) {
    if (phase == TRequestPhase::BeforePage) throw EBadPassword("");
  };
  reply = Get("/pelmar/x%22y/todo/");
  EXPECT_EQ(reply.status, 401);
  EXPECT_EQ(reply.Header("WWW-Authenticate"), "Basic realm=\"x%22y\", charset=\"UTF-8\"");
}

// An unexpected error gives 404 without its message, and the operator log
// names the path and the message; the expected outcomes log nothing.
TEST_F(RequestHandlingTest, GeneratorErrorsBecomeNotFoundAndAreLogged) {
  gen.onSelect = []() -> std::string { throw std::runtime_error("disk on fire <b>"); };
  TReply reply = Get("/pelmar/doc/todo/<b>");
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.body.find("disk on fire"), std::string::npos);
  EXPECT_NE(reply.body.find("/pelmar/doc/todo/&lt;b&gt;"), std::string::npos);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_NE(log.Lines()[0].find("/pelmar/doc/todo/<b>"), std::string::npos) << log.Lines()[0];
  EXPECT_NE(log.Lines()[0].find("disk on fire <b>"), std::string::npos) << log.Lines()[0];
  // An error of the hook before the page is such an error too.
  server.OnRequest = [](TRequestPhase phase, const std::string&, const std::string&,
                        const std::string&) {
    if (phase == TRequestPhase::BeforePage) throw Exception("no session");
  };
  EXPECT_EQ(Get("/pelmar/x/todo/").status, 404);
  ASSERT_EQ(log.Lines().size(), 2u);
  EXPECT_NE(log.Lines()[1].find("no session"), std::string::npos) << log.Lines()[1];
  server.OnRequest = nullptr;
  // The about page cannot read its resources here.
  EXPECT_EQ(Get("/pelmar/about.htm").status, 404);
  ASSERT_EQ(log.Lines().size(), 3u);
  EXPECT_NE(log.Lines()[2].find("/pelmar/about.htm"), std::string::npos) << log.Lines()[2];

  log.Clear();
  const std::pair<std::function<std::string()>, int> expected[] = {
      {[]() -> std::string { return ""; }, 302},  // no such document
      {[]() -> std::string { throw ERedirect("/pelmar/index.htm"); }, 302},
      {[]() -> std::string { throw EBadPassword("wrong password"); }, 401},
  };
  for (const auto& [behaviour, status] : expected) {
    gen.onSelect = behaviour;
    EXPECT_EQ(Get("/pelmar/doc/todo/").status, status);
  }
  EXPECT_EQ(Get("/pelmar/").status, 200);
  EXPECT_TRUE(log.Lines().empty()) << log.Lines()[0];
}

// A page is compressed exactly when Accept-Encoding admits gzip; inflated,
// it is the page the client without Accept-Encoding gets.
TEST_F(RequestHandlingTest, PagesAreCompressedWhenTheClientAcceptsGzip) {
  gen.onIndex = [](TPage& g) {
    for (int i = 0; i < 2000; ++i) g.Out("<tr><td>" + std::to_string(i) + "</td><td>row</td></tr>");
  };
  const TReply plain = Get("/pelmar/");
  ASSERT_EQ(plain.status, 200);
  ASSERT_GT(plain.body.size(), 50000u);
  EXPECT_FALSE(plain.HasHeader("Content-Encoding"));
  struct TCase {
    std::string headers;
    bool gzip;
  };
  const TCase cases[] = {
      {"Accept-Encoding: gzip\r\n", true},
      {"Accept-Encoding: gzip, deflate, br\r\n", true},
      {"Accept-Encoding: br;q=1.0, GZIP;q=0.5\r\n", true},
      {"Accept-Encoding: *\r\n", true},
      {"Accept-Encoding: br\r\nAccept-Encoding: x-gzip\r\n", true},  // both headers count
      {"Accept-Encoding: gzip;q=0\r\n", false},
      {"Accept-Encoding: gzip; q=0.000, *\r\n", false},  // refused by name, not by "*"
      {"Accept-Encoding: *;q=0\r\n", false},
      {"Accept-Encoding: identity\r\n", false},
      {"Accept-Encoding: deflate, br\r\n", false},
      {"Accept-Encoding: gzipped\r\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    TReply reply = Get("/pelmar/", c.headers);
    ASSERT_EQ(reply.status, 200) << c.headers;
    EXPECT_EQ(reply.Header("Vary"), "Accept-Encoding") << c.headers;
    EXPECT_EQ(reply.Header("Content-Length"), std::to_string(reply.body.size())) << c.headers;
    if (!c.gzip) {
      EXPECT_FALSE(reply.HasHeader("Content-Encoding")) << c.headers;
      EXPECT_EQ(reply.body, plain.body) << c.headers;
      continue;
    }
    EXPECT_EQ(reply.Header("Content-Encoding"), "gzip") << c.headers;
    EXPECT_LT(reply.body.size(), plain.body.size() / 4) << c.headers;
    EXPECT_EQ(Gunzip(reply.body), plain.body) << c.headers;
  }
}

// Pages of very different sizes one after another on one connection: the
// reused reply buffers never carry bytes of an earlier page along.
TEST_F(RequestHandlingTest, ReusedReplyBuffersCarryNothingOver) {
  size_t rows = 0;
  gen.onIndex = [&](TPage& g) {
    for (size_t i = 0; i < rows; ++i) g.Out("<p>" + std::to_string(i) + "</p>\n");
  };
  TTestClient client(server.ActualPort());
  std::string previous;
  for (size_t count : {100000u, 10u, 300000u, 0u, 5u}) {
    rows = count;
    auto reply = client.Request("GET /pelmar/ HTTP/1.1\r\nAccept-Encoding: gzip\r\n\r\n");
    ASSERT_TRUE(reply) << count;
    auto page = Gunzip(reply->body);
    ASSERT_TRUE(page) << count;
    const std::string last = count ? "<p>" + std::to_string(count - 1) + "</p>\n" : "";
    EXPECT_NE(page->find(last), std::string::npos) << count;
    EXPECT_EQ(page->find("<p>" + std::to_string(count) + "</p>"), std::string::npos) << count;
    EXPECT_EQ(page->rfind("<html>", 0), 0u) << count;
    EXPECT_EQ(page->find("<html>", 1), std::string::npos) << count;  // one page, not two
    auto plain = client.Request("GET /pelmar/ HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(plain) << count;
    // Compared whole, not diffed: a diff of two pages of megabytes would
    // take the machine's memory.
    EXPECT_TRUE(plain->body == *page) << count << ": " << plain->body.size() << " / " << page->size() << " bytes";
  }
}

TEST(AcceptsGzipTest, Table) {
  const std::pair<const char*, bool> cases[] = {
      {"gzip", true},           {"GZip", true},         {" gzip ;q=1", true},
      {"deflate, gzip", true},  {"x-gzip", true},       {"*", true},
      {"gzip;q=0.001", true},   {"gzip;q=0", false},    {"gzip;q=0.", false},
      {"gzip;Q=0.0", false},    {"*;q=0", false},       {"*, gzip;q=0", false},
      {"gzip;q=0, *", false},   {"br", false},          {"", false},
      {",,", false},            {"identity;q=1", false}, {"gzip2", false},
  };
  for (const auto& [header, accepted] : cases) EXPECT_EQ(TWebServer::AcceptsGzip(header), accepted) << header;
}

TEST(NeedsDefaultDocTest, Table) {
  TFakeGenerator gen;
  TWebServer server(gen);
  struct TCase {
    std::vector<std::string> segments;
    bool withCheck, expected;
  };
  const TCase cases[] = {
      {{}, false, true},
      {{}, true, true},
      {{"doc"}, false, false},
      {{"doc", "todo"}, false, true},
      {{"doc", "TODO"}, false, true},
      {{"doc", "todo"}, true, false},     // the check says "unknown"
      {{"known", "todo"}, true, true},
      {{"doc", "list"}, false, false},
      {{"doc", "todo", "12"}, false, true},
      {{"doc", "todo", "0"}, false, true},
      {{"doc", "todo", "007"}, false, true},
      {{"doc", "todo", "-1"}, false, false},
      {{"doc", "todo", "+1"}, false, false},
      {{"doc", "todo", "x"}, false, false},
      {{"doc", "todo", ""}, false, false},
      {{"doc", "todo", "99999999999"}, false, false},
      {{"doc", "todo", "12", "edit.htm"}, false, false},
  };
  for (const auto& c : cases) {
    server.OnCheckDocument = nullptr;
    if (c.withCheck) server.OnCheckDocument = [](const std::string& n) { return n == "known"; };
    EXPECT_EQ(server.NeedsDefaultDoc(c.segments), c.expected)
        << TWebServer::JoinPath(c.segments) << " check=" << c.withCheck;
  }
}

TEST(SplitPathTest, Table) {
  struct TCase {
    std::string path, joined;
  };
  const TCase cases[] = {
      {"", ""},        {"/", ""},          {"///", ""},
      {"/A/B", "a,b"}, {"/a//b/", "a,,b"}, {"/ a /b ", "a ,b"},
      {"/\xC8""ERN\xDD/x", "\xE8""ern\xFD,x"},  // CP1250 capitals lower-cased
  };
  for (const auto& c : cases)
    EXPECT_EQ(TWebServer::JoinPath(TWebServer::SplitPath(c.path)), c.joined) << c.path;
}

}  // namespace
}  // namespace pv
