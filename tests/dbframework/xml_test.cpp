// The XML reader and writer: the tree it builds, its error messages, its
// events and progress, and writing a tree back as text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "dbframework/xmldoc.h"

namespace pv {
namespace {

using T = TXMLNodeType;

// The children of a node as "Type:name=value" lines, for compact checks.
std::string Children(const TXMLNode& node) {
  // Attributes are children too, so they appear here as Attribute lines, in order with the
  // elements.
  std::string out;
  for (const TXMLNode* c = node.FirstChild(); c != nullptr; c = c->NextSibling())
    out += std::string(XmlNodeTypeName(c->NodeType())) + ":" + c->Name + "=" + c->Value + "\n";
  return out;
}

// The document root may also hold declaration, instruction and doctype nodes; this takes the first
// Element.
const TXMLNode& RootElement(const TXMLDocument& doc) {
  for (const TXMLNode* c = doc.Root().FirstChild(); c != nullptr; c = c->NextSibling())
    if (c->NodeType() == T::Element) return *c;
  throw std::runtime_error("no root element");
}

// Returns the EXmlError message, or "(no error)" when the text loads.
std::string ErrorOf(const std::string& text, bool mixed = false) {
  TXMLDocument doc;
  doc.MixedContent = mixed;
  try {
    doc.LoadFromString(text);
  } catch (const EXmlError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(XmlRead, BuildsTheTreeOfElementsTextAndAttributes) {
  struct Case {
    const char* text;
    bool mixed;
    const char* children;  // of the root element
    const char* value;     // of the root element
  } cases[] = {
      {"<a><b>x</b><c>y</c></a>", false, "Element:b=x\nElement:c=y\n", ""},
      {"<a>1<b/>2</a>", false, "Element:b=\n", "12"},
      {"<a>1<b/>2</a>", true, "Text:=1\nElement:b=\nText:=2\n", ""},
      {"<a>&#x41;&lt;&#66;</a>", false, "", "A<B"},
      {"<a>&amp;&gt;&quot;&apos;</a>", false, "", "&>\"'"},
      {"<a x='1' y=\"2\"/>", false, "Attribute:x=1\nAttribute:y=2\n", ""},
      {"<a x='1'y='2' />", false, "Attribute:x=1\nAttribute:y=2\n", ""},
      {"<a x = \"it's\" y='say \"hi\"'/>", false, "Attribute:x=it's\nAttribute:y=say \"hi\"\n", ""},
      {"<a z='&lt;&#x263A;'/>", false, "Attribute:z=<:\n", ""},  // 0x263A keeps its low byte 0x3A
      {"<a><![CDATA[<&x>]]></a>", false, "", "<&x>"},
      {"<a>p<![CDATA[q]]>r</a>", true, "Text:=p\nCDataSection:=q\nText:=r\n", ""},
      {"<a>x<!-- c -->y</a>", false, "", "xy"},
      {"<a><?pi  some data ?></a>", false, "ProcessingInstruction:pi=some data \n", ""},
      {"<a>\r\n  <b/>\r\n</a>", false, "Element:b=\n", ""},
      {"<a>\xE8\xE1st \x9A\xEDpy</a>", false, "", "\xE8\xE1st \x9A\xEDpy"},  // CP1250 bytes as they are
      {"<a></a >", false, "", ""},
      {"<a>x</a>trailing <garbage", false, "", "x"},
  };
  // Without MixedContent an element's text runs join into its Value, as "12" shows; with it each
  // run is its own Text node. Whitespace-only runs between tags are dropped, non-ASCII bytes pass
  // through, and text after the root element is ignored.
  for (const auto& c : cases) {
    TXMLDocument doc;
    doc.MixedContent = c.mixed;
    doc.LoadFromString(c.text);
    const TXMLNode& a = RootElement(doc);
    EXPECT_EQ(a.Name, "a") << c.text;
    EXPECT_EQ(Children(a), c.children) << c.text;
    EXPECT_EQ(a.Value, c.value) << c.text;
  }
}

TEST(XmlRead, WhiteSpaceRunsAreKeptOnlyWhenAskedFor) {
  TXMLDocument doc;
  // By default a whitespace-only run is dropped; PreserveWhiteSpace keeps both single-space runs,
  // joined as "  ".
  doc.LoadFromString("<a> <b/> </a>");
  EXPECT_EQ(RootElement(doc).Value, "");
  doc.PreserveWhiteSpace = true;
  doc.LoadFromString("<a> <b/> </a>");
  EXPECT_EQ(RootElement(doc).Value, "  ");
  doc.MixedContent = true;
  doc.LoadFromString("<a> <b/> </a>");
  // With MixedContent each kept run is its own Text node.
  EXPECT_EQ(Children(RootElement(doc)), "Text:= \nElement:b=\nText:= \n");
  // A reference makes the run count, even when it gives white space.
  doc.PreserveWhiteSpace = doc.MixedContent = false;
  doc.LoadFromString("<a> &#32; </a>");
  // The reference keeps the whole run: space, referenced space, space.
  EXPECT_EQ(RootElement(doc).Value, "   ");
}

TEST(XmlRead, PrologGivesDeclarationDocumentTypeAndInstructions) {
  TXMLDocument doc;
  doc.LoadFromString(
      "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\r\n<!-- about -->\r\n<?style sheet?>"
      "<!DOCTYPE app [<!ENTITY x \"y\">]>\r\n<app/>\r\n<!-- end -->\r\n");
  // Comments are not kept. The doctype's internal subset is its value and the declaration comes
  // first.
  EXPECT_EQ(Children(doc.Root()),
            "XMLDeclaration:xml=\nProcessingInstruction:style=sheet\nDocumentType:app=[<!ENTITY x \"y\">]\n"
            "Element:app=\n");
  const TXMLNode* decl = doc.Root().FirstChild();
  // The declaration's pseudo-attributes become Attribute children in source order.
  EXPECT_EQ(Children(*decl), "Attribute:version=1.0\nAttribute:encoding=windows-1250\n");
  EXPECT_EQ(decl->Attribute("encoding"), "windows-1250");
  // The second argument is returned when the attribute is absent.
  EXPECT_EQ(decl->Attribute("standalone", "no"), "no");
  EXPECT_FALSE(doc.Empty());
}

TEST(XmlRead, EachSyntaxErrorHasItsMessage) {
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {"", "Unexpected end of data"},
      {" \r\n\t", "Missing root element"},
      {"x", "Missing root element"},
      {"<?xml version='1.0'", "XML declaration not terminated with \"?>\""},
      {"<?xml version='1.0' <a/>", "XML declaration not terminated with \"?>\""},
      {"<!DOCTYPE >", "Document type does not contain valid name"},
      {"<!DOCTYPE a [", "Unexpected end of data"},
      {"< a/>", "Missing element name"},
      {"<1/>", "Missing element name"},
      {"<a", "Tag 'a' not terminated properly"},
      {"<a/x>", "Tag 'a' not terminated properly"},
      {"<a x='1'?>", "Tag 'a' not terminated properly"},
      {"<a b>", "Missing equals sign between attribute and attribute value"},
      {"<a b c='1'/>", "Missing equals sign between attribute and attribute value"},
      {"<a x=1/>",
       "Attribute 'x' is missing value. A string literal was expected, but no opening quote character was found"},
      {"<a b='<'/>", "The character '<' cannot be used in an attribute value"},
      {"<a b='x", "Unexpected end of data"},
      {"<a>", "Unexpected end of character stream"},
      {"<a>text", "Unexpected end of character stream"},
      {"<a><b></b>", "Unexpected end of character stream"},
      {"<a><!x></a>", "Unrecognized character sequence after <!"},
      {"<a><!-x></a>", "Unrecognized character sequence after <!"},
      {"<a>x]]>y</a>", "The literal string ']]>' is not allowed in element content"},
      {"<a><![CDATA[x", "Unexpected end of data"},
      {"<a><!-- x ---></a>", "Incorrect syntax was used in a comment. Comments cannot end with '--->'"},
      {"<!-- x ---><a/>", "Incorrect syntax was used in a comment. Comments cannot end with '--->'"},
      {"<a><!-- never closed", "Unexpected end of character stream"},
      {"<a><? x?></a>", "Processing instruction does not contain valid name"},
      {"<a><?xml x?></a>", "Processing instruction cannot have the reserved name \"xml\""},
      {"<?xml?><a/>", "Processing instruction cannot have the reserved name \"xml\""},
      {"<a><?pi x</a>", "Unterminated processing instruction"},
      {"<a></ >", "The following tag was not closed: a"},
      {"<a></b>", "End tag 'b' does not match the start tag 'a'"},
      {"<a></A>", "End tag 'A' does not match the start tag 'a'"},
      {"<a></a x>", "End tag 'a' was missing the character '>'"},
      {"<a></a", "End tag 'a' was missing the character '>'"},
      {"<a>&#xZZ;</a>", "Invalid integer in reference &#xZZ;"},
      {"<a>&#;</a>", "Invalid integer in reference &#;"},
      {"<a>&#12a;</a>", "Invalid integer in reference &#12a;"},
      {"<a>&#X41;</a>", "Invalid integer in reference &#X41;"},
      {"<a>&nbsp;</a>", "Unrecognized reference"},
      {"<a>&AMP;</a>", "Unrecognized reference"},
      {"<a>&amp", "Unexpected end of data"},
  };
  // Messages depend on what the reader stood on. End tags match with case, character references
  // take decimal digits or a lowercase x with hex, and only the five predefined entity names are
  // known.
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.text), c.message) << c.text;
}

TEST(XmlRead, AnErrorTellsWhereTheReaderStood) {
  struct Case {
    const char* text;
    int64_t offset;
  } cases[] = {
      {"", 0},
      {"<a></b>", 6},       // at the ">" after the wrong name
      {"<a x=1/>", 5},      // at the value without quotes
      {"<a>\r\n<b><</b>", 9},   // at the second "<", which starts no name
      {"  junk", 2},
  };
  for (const auto& c : cases) {
    TXMLDocument doc;
    try {
      doc.LoadFromString(c.text);
      ADD_FAILURE() << c.text;
    } catch (const EXmlError& e) {
      // Offsets are zero-based byte positions, so CR and LF each count; in "<a></b>" offset 6 is
      // the closing ">".
      EXPECT_EQ(e.Offset(), c.offset) << c.text << ": " << e.what();
    }
  }
}

// A reader of the caller's, freed by the document also when parsing fails.
class TCountedReader : public TXMLStringReader {
 public:
  // Counts up on construction and down on destruction, so alive returns to 0 only when the
  // document has destroyed each reader.
  TCountedReader(std::string text, int& alive) : TXMLStringReader(std::move(text)), alive_(alive) { ++alive_; }
  ~TCountedReader() override { --alive_; }

 private:
  int& alive_;
};

TEST(XmlRead, TheDocumentFreesTheReaderItWasGiven) {
  int alive = 0;
  TXMLDocument doc;
  doc.LoadFromReader(std::make_unique<TCountedReader>("<ok/>", alive));
  EXPECT_EQ(alive, 0);
  EXPECT_THROW(doc.LoadFromReader(std::make_unique<TCountedReader>("<broken", alive)), EXmlError);
  // The reader is freed also when parsing throws.
  EXPECT_EQ(alive, 0);
  // A null reader raises EXmlError.
  EXPECT_THROW(doc.LoadFromReader(nullptr), EXmlError);
}

TEST(XmlRead, NestingIsBoundedSoDeepInputCannotExhaustTheStack) {
  std::string ok, deep;
  // Exactly kMaxXmlDepth nested elements still load.
  for (int i = 0; i < kMaxXmlDepth; ++i) ok += "<e>";
  for (int i = 0; i < kMaxXmlDepth; ++i) ok += "</e>";
  TXMLDocument doc;
  doc.LoadFromString(ok);
  int depth = 0;
  // Depth is counted by following first children down to the innermost element.
  for (const TXMLNode* n = &RootElement(doc); n != nullptr; n = n->FirstChild()) ++depth;
  EXPECT_EQ(depth, kMaxXmlDepth);
  for (int i = 0; i < 100000; ++i) deep += "<e>";
  // 100000 open tags raise the depth error instead of recursing.
  EXPECT_EQ(ErrorOf(deep), "Elements are nested too deeply");
}

TEST(XmlRead, AFailedLoadKeepsThePartialTreeUntilTheNextLoad) {
  TXMLDocument doc;
  EXPECT_THROW(doc.LoadFromString("<a><b x='1'/><c>"), EXmlError);
  // After a failure Empty reports true, yet the partial tree with b and c stays reachable under
  // Root until the next load.
  EXPECT_TRUE(doc.Empty());
  EXPECT_EQ(Children(RootElement(doc)), "Element:b=\nElement:c=\n");
  doc.LoadFromString("<z/>");
  EXPECT_EQ(Children(doc.Root()), "Element:z=\n");
  doc.Clear();
  EXPECT_EQ(doc.Root().ChildCount(), 0);
  EXPECT_TRUE(doc.Empty());
}

TEST(XmlText, GetTextSeparatesAdjacentElementsOnlyWhenNotRaw) {
  struct Case {
    const char* text;
    const char* cooked;
    const char* raw;
  } cases[] = {
      {"<a><b>x</b><c>y</c></a>", "x y", "xy"},
      {"<a>v<b>x</b><c>y</c></a>", "vx y", "vxy"},
      {"<a><b>x</b><c/><d>y</d></a>", "xy", "xy"},  // an empty element between breaks adjacency
      {"<a><b><c>p</c><d>q</d></b><e>r</e></a>", "p q r", "pqr"},
      {"<a><b/><c>y</c></a>", "y", "y"},
  };
  for (const auto& c : cases) {
    TXMLDocument doc;
    doc.LoadFromString(c.text);
    // GetText(false) puts a space between the texts of adjacent elements, and an empty element
    // between them breaks the adjacency. GetText(true) just concatenates.
    EXPECT_EQ(RootElement(doc).GetText(false), c.cooked) << c.text;
    EXPECT_EQ(RootElement(doc).GetText(true), c.raw) << c.text;
  }
  TXMLDocument doc;
  doc.PreserveWhiteSpace = true;
  doc.LoadFromString("<a>\r\n  <t>  Title  </t>\r\n</a>");
  // InnerText trims surrounding white space, both on the parent and on the child.
  EXPECT_EQ(RootElement(doc).InnerText(), "Title");
  EXPECT_EQ(RootElement(doc).FindChild("t")->InnerText(), "Title");
}

TEST(XmlNode, ChildrenFormADoublyLinkedList) {
  TXMLNode root(T::Document);
  TXMLNode& a = root.AddChild(T::Element, "a");
  TXMLNode& b = root.AddChild(T::Element, "b");
  TXMLNode& c = root.AddChild(T::Element, "c");
  EXPECT_EQ(root.ChildCount(), 3);
  EXPECT_EQ(root.FirstChild(), &a);
  EXPECT_EQ(root.LastChild(), &c);
  EXPECT_EQ(b.PrevSibling(), &a);
  EXPECT_EQ(b.NextSibling(), &c);

  b.AddChild(T::Element, "inner");
  // RemoveChild hands back ownership of the node, detached from parent and siblings but still
  // holding its subtree.
  std::unique_ptr<TXMLNode> removed = root.RemoveChild(b);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->Parent(), nullptr);
  EXPECT_EQ(removed->PrevSibling(), nullptr);
  EXPECT_EQ(removed->NextSibling(), nullptr);
  EXPECT_EQ(removed->ChildCount(), 1) << "a removed node keeps its children";
  EXPECT_EQ(a.NextSibling(), &c);
  EXPECT_EQ(c.PrevSibling(), &a);
  EXPECT_EQ(root.ChildCount(), 2);
  // Removing a node that is not a child returns null.
  EXPECT_FALSE(root.RemoveChild(*removed)) << "not a child";

  // Resetting the returned pointer destroys the removed child.
  root.RemoveChild(a).reset();  // first child
  EXPECT_EQ(root.FirstChild(), &c);
  root.RemoveChild(c).reset();  // last and only
  EXPECT_EQ(root.FirstChild(), nullptr);
  EXPECT_EQ(root.LastChild(), nullptr);
  EXPECT_EQ(root.ChildCount(), 0);
}

TEST(XmlNode, AppendChildMovesANodeAndRefusesCycles) {
  TXMLNode root(T::Document);
  TXMLNode& a = root.AddChild(T::Element, "a");
  TXMLNode& b = root.AddChild(T::Element, "b");
  TXMLNode& x = a.AddChild(T::Element, "x");
  // AppendChild moves the node from its former parent.
  b.AppendChild(x);
  EXPECT_EQ(a.ChildCount(), 0);
  EXPECT_EQ(x.Parent(), &b);
  EXPECT_EQ(b.LastChild(), &x);
  // Appending an ancestor or the node itself raises and leaves the tree as it was.
  EXPECT_THROW(x.AppendChild(b), EXmlError);
  EXPECT_THROW(b.AppendChild(b), EXmlError);
  EXPECT_EQ(x.Parent(), &b);
  // The unique_ptr form takes ownership of a new node.
  b.AppendChild(std::make_unique<TXMLNode>(T::Text, "", "t"));
  EXPECT_EQ(b.LastChild()->Value, "t");
}

TEST(XmlNode, FindChildCreatesUpToTheIndexWhenAsked) {
  TXMLNode root(T::Element, "r");
  root.AddChild(T::Attribute, "n", "attr");
  root.AddChild(T::Element, "n", "first");
  EXPECT_EQ(root.FindChild("n")->Value, "first");
  // The type defaults to Element; an Attribute of the same name is found only when asked for.
  EXPECT_EQ(root.FindChild("n", T::Attribute)->Value, "attr");
  EXPECT_EQ(root.FindChild("N"), nullptr) << "names compare with case";
  EXPECT_EQ(root.FindChild("n", T::Element, false, 1), nullptr);
  // The index counts matches of that name and type. With create true, missing elements are
  // appended up to it: indexes 1 and 2 here, so four children.
  TXMLNode* third = root.FindChild("n", T::Element, true, 2);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(root.ChildCount(), 4) << "two elements appended";
  EXPECT_EQ(root.LastChild(), third);
  EXPECT_EQ(root.FindChild("n", T::Element, true, 2), third);
}

TEST(XmlNode, ADeepTreeBuiltInCodeIsFreedWithoutRecursion) {
  auto root = std::make_unique<TXMLNode>(T::Document);
  TXMLNode* n = root.get();
  // 200000 levels built by hand; GetText and Write both refuse this depth with EXmlError.
  for (int i = 0; i < 200000; ++i) n = &n->AddChild(T::Element, "e");
  EXPECT_THROW(root->GetText(false), EXmlError);
  TXMLWriter writer;
  EXPECT_THROW(writer.Write(*root), EXmlError);
  // Destroying the root must free the chain without recursing.
  root.reset();  // must not overflow the stack
}

TEST(XmlEvents, FireInDocumentOrderWithChildrenBeforeParents) {
  TXMLDocument doc;
  std::string log;
  auto note = [&log](const char* what) {
    // Each handler logs its label and, when there is one, the reader's current node name.
    return [&log, what](TXMLDocument&, TXMLReader& r) {
      log += what;
      if (r.CurrentNode()) log += ":" + r.CurrentNode()->Name;
      log += " ";
    };
  };
  doc.OnReadDocumentStart = note("doc");
  doc.OnReadDocumentEnd = note("end");
  doc.OnReadNode = note("node");
  doc.OnReadElementStart = note("start");
  doc.OnReadElementEnd = note("stop");
  doc.LoadFromString("<?xml v='1'?><a x='1'><b/><?p d?></a>");
  // Attributes come before their owner, the declaration's v before xml and x before a's start. An
  // element's start precedes its children and its node and stop events follow them, so a closes
  // last.
  EXPECT_EQ(log,
            "doc node:v node:xml node:x start:a start:b node:b stop:b node:p node:a stop:a end ");
}

TEST(XmlEvents, ClearAndLoadAreRefusedWhileLoading) {
  TXMLDocument doc;
  doc.ComponentName = "Desc";
  std::string clearError, loadError;
  // While loading, both Clear and LoadFromString raise the busy error, prefixed with
  // ComponentName.
  doc.OnReadElementStart = [&](TXMLDocument& d, TXMLReader&) {
    try {
      d.Clear();
    } catch (const EXmlError& e) {
      clearError = e.what();
    }
    try {
      d.LoadFromString("<x/>");
    } catch (const EXmlError& e) {
      loadError = e.what();
    }
  };
  doc.LoadFromString("<a><b/></a>");
  EXPECT_EQ(clearError, "Desc:TXMLDocument is still busy loading document");
  EXPECT_EQ(loadError, "Desc:TXMLDocument is still busy loading document");
  EXPECT_EQ(Children(RootElement(doc)), "Element:b=\n") << "the load was not disturbed";

  std::string saveError;
  // Saving refuses Clear in the same way.
  doc.OnWriteElementStart = [&](TXMLDocument& d, TXMLWriter&) {
    try {
      d.Clear();
    } catch (const EXmlError& e) {
      saveError = e.what();
    }
  };
  doc.SaveToString();
  EXPECT_EQ(saveError, "Desc:TXMLDocument is still busy saving document");
  // After the save the document is idle and Clear succeeds.
  doc.Clear();  // idle again
}

TEST(XmlEvents, ProgressStepsFollowTheSizeOfTheText) {
  struct Case {
    size_t size;
    int step;
    std::vector<int> percents;
  } cases[] = {
      {60, 5, {0, 100}},  // below 100 characters: StepChars is 0
      {1000, 5, {0, 5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70, 75, 80, 85, 90, 95, 100, 100}},
      {1000, 50, {0, 50, 100, 100}},
      {1000, 0, {0, 100}},
  };
  for (const auto& c : cases) {
    // The 7 characters of "<a></a>" plus x padding make the text exactly the case's size.
    std::string text = "<a>" + std::string(c.size - 7, 'x') + "</a>";
    ASSERT_EQ(text.size(), c.size);
    TXMLDocument doc;
    doc.ProgressStep = c.step;
    std::vector<int> percents;
    std::vector<int64_t> positions;
    doc.OnReadProgress = [&](TXMLDocument&, TXMLReader& r) {
      percents.push_back(r.Percent());
      positions.push_back(r.Position());
    };
    doc.LoadFromString(text);
    // Reports are 0 at the start and 100 at the end, with one report per ProgressStep percent
    // between. With steps that reach 100 before the end report, 100 appears twice; under 100
    // characters or with step 0 there are only the ends.
    EXPECT_EQ(percents, c.percents) << c.size << " step " << c.step;
    if (c.size == 1000 && c.step == 5) {
      // 5 percent of 1000 characters is position 50, and 10 percent is 100.
      EXPECT_EQ(positions[1], 50);
      EXPECT_EQ(positions[2], 100);
    }
  }
}

// Trees the reader built, written and read again, are the same trees.
TEST(XmlWrite, WhatIsWrittenReadsBackAsTheSameTree) {
  // Quotes inside attributes, whitespace character references, a CDATA section that needs ']]>'
  // split across two sections, an instruction containing '<', and comments between text runs.
  const char* texts[] = {
      "<?xml version=\"1.0\" encoding=\"windows-1250\"?><!DOCTYPE app [<!ENTITY x \"y\">]><app id='T'>"
      "<table id=\"a&amp;b\" note='say \"x\"'><title>N\xE1zev &lt;1&gt;</title><field/></table></app>",
      "<a>1<b>2</b>3<c x='&#9;&#10;'>&#32;&#13;</c></a>",
      "<a><![CDATA[]]]]><![CDATA[>]]>&#0;&#1;</a>",
      "<a><?pi x<y?><b>  spaced  </b></a>",
      "<?style a?><r/>",
      "<a>x<!-- c -->y<!---->z</a>",  // with MixedContent three Text children in a row
  };
  // All four combinations of formatted output and mixed content.
  for (bool format : {true, false}) {
    for (bool mixed : {false, true}) {
      for (const char* text : texts) {
        TXMLDocument doc;
        doc.MixedContent = mixed;
        doc.FormatOutput = format;
        doc.LoadFromString(text);
        const std::string written = doc.SaveToString();
        TXMLDocument again;
        again.MixedContent = mixed;
        again.LoadFromString(written);
        EXPECT_TRUE(SameXmlTree(doc.Root(), again.Root()))
            << text << "\nwritten as\n" << written << "\nformat " << format << " mixed " << mixed;
      }
    }
  }
}

TEST(XmlWrite, FormatsElementOnlyContentWithIndentation) {
  TXMLDocument doc;
  TXMLNode& app = doc.Root().AddChild(T::Element, "app");
  app.AddChild(T::Attribute, "id", "TODO");
  TXMLNode& table = app.AddChild(T::Element, "table");
  table.AddChild(T::Element, "title", "A<B");
  app.AddChild(T::Element, "empty");
  // Formatting uses CRLF and two spaces per level. '<' becomes &lt; and an element with no content
  // is written self-closed.
  EXPECT_EQ(doc.SaveToString(),
            "<app id=\"TODO\">\r\n  <table>\r\n    <title>A&lt;B</title>\r\n  </table>\r\n  <empty/>\r\n</app>\r\n");
  doc.FormatOutput = false;
  EXPECT_EQ(doc.SaveToString(), "<app id=\"TODO\"><table><title>A&lt;B</title></table><empty/></app>");
}

TEST(XmlWrite, RefusesTreesThatCannotBeReadBack) {
  struct Case {
    T type;
    const char* name;
    const char* value;
    const char* message;
  } cases[] = {
      {T::Element, "", "", "Invalid name ''"},
      {T::Element, "a b", "", "Invalid name 'a b'"},
      {T::Element, "1a", "", "Invalid name '1a'"},
      {T::CDataSection, "", "x]]>y", "A CDATA section cannot hold ']]>'"},
      {T::ProcessingInstruction, "pi", "a?>b", "Processing instruction 'pi' cannot be written"},
      {T::ProcessingInstruction, "xml", "", "Processing instruction 'xml' cannot be written"},
  };
  for (const auto& c : cases) {
    TXMLDocument doc;
    // One bad node under r; saving must raise exactly its message.
    doc.Root().AddChild(T::Element, "r").AddChild(c.type, c.name, c.value);
    try {
      doc.SaveToString();
      ADD_FAILURE() << "no error for " << c.name << " " << c.value;
    } catch (const EXmlError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(XmlWrite, ReportsProgressAndElements) {
  TXMLDocument doc;
  TXMLNode& r = doc.Root().AddChild(T::Element, "r");
  for (int i = 0; i < 400; ++i) r.AddChild(T::Element, "e");
  std::vector<int> percents;
  int starts = 0, ends = 0;
  doc.OnWriteProgress = [&](TXMLDocument&, TXMLWriter& w) { percents.push_back(w.Percent()); };
  doc.OnWriteElementStart = [&](TXMLDocument&, TXMLWriter&) { ++starts; };
  doc.OnWriteElementEnd = [&](TXMLDocument&, TXMLWriter&) { ++ends; };
  doc.ProgressStep = 25;
  doc.SaveToString();
  // 400 children plus r give 401 start and 401 end events.
  EXPECT_EQ(starts, 401);
  EXPECT_EQ(ends, 401);
  // Steps of 25 percent, with 100 reported twice at the end.
  EXPECT_EQ(percents, (std::vector<int>{0, 25, 50, 75, 100, 100}));
}

// Inputs kept from fuzzing the reader: in every reading mode each loads or
// raises EXmlError, and what loads reads back as the same tree once
// written (with indentation only where the reader drops white space).
TEST(XmlCorpus, EveryKeptInputLoadsOrFailsCleanlyAndRoundTrips) {
  int files = 0, loaded = 0;
  // PV_TESTDATA_DIR comes from the build; each file is read in binary so its bytes reach the
  // reader unchanged.
  for (const auto& entry : std::filesystem::directory_iterator(std::string(PV_TESTDATA_DIR) + "/fuzz/xml")) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    ++files;
    // Bit 0 of mode sets PreserveWhiteSpace and bit 1 sets MixedContent, so all four combinations
    // run.
    for (int mode = 0; mode < 4; ++mode) {
      TXMLDocument doc;
      doc.PreserveWhiteSpace = (mode & 1) != 0;
      doc.MixedContent = (mode & 2) != 0;
      try {
        doc.LoadFromString(text.str());
      } catch (const EXmlError&) {
        // A failed load is an allowed outcome; only exceptions other than EXmlError fail the test.
        continue;
      }
      ++loaded;
      for (bool format : {false, true}) {
        // Indentation would add white space runs that a preserving reader keeps, so formatted
        // output is tried only where white space is dropped.
        if (format && doc.PreserveWhiteSpace) continue;
        doc.FormatOutput = format;
        const std::string written = doc.SaveToString();
        TXMLDocument again;
        again.PreserveWhiteSpace = doc.PreserveWhiteSpace;
        again.MixedContent = doc.MixedContent;
        // What was written must load again in the same mode.
        ASSERT_NO_THROW(again.LoadFromString(written)) << entry.path() << " mode " << mode << "\n" << written;
        EXPECT_TRUE(SameXmlTree(doc.Root(), again.Root()))
            << entry.path() << " mode " << mode << " format " << format << "\n" << written;
      }
    }
  }
  EXPECT_GT(files, 0);
  // Guards against the test passing with an empty directory or with no input that loads.
  EXPECT_GT(loaded, 0) << "the seeds are valid documents";
}

}  // namespace
}  // namespace pv
