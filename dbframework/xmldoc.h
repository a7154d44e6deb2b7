// The system's own small XML reader and writer. It reads 8-bit text (code
// page 1250; the declared encoding is not decoded) into a tree of TXMLNode
// held by a TXMLDocument, firing events as nodes complete and reporting
// progress in percent, and writes such a tree back as text. The server reads
// the database description of an application with it (dbdoc.h).
//
// Reading keeps an element's character data in its Value unless
// MixedContent is set, in which case text and CDATA sections become child
// nodes. Runs of white space between tags are dropped unless
// PreserveWhiteSpace is set. Comments produce no node. The predefined
// entities (amp, lt, gt, quot, apos) and character references ("&#65;",
// "&#x41;") are decoded to one byte each (the low 8 bits of the number).
//
// Limits: elements nest at most kMaxXmlDepth deep (deeper input raises
// "Elements are nested too deeply"), so neither reading nor writing nor
// destroying a tree can exhaust the stack; memory grows linearly with the
// input.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/errors.h"

namespace pv {

// The exception of the reader and the writer; the message is the error
// text. A syntax error also tells the offset (from 0) of the character the
// reader stood at; -1 for other errors.
class EXmlError : public Exception {
 public:
  explicit EXmlError(const std::string& message, int64_t offset = -1) : Exception(message), offset_(offset) {}
  int64_t Offset() const { return offset_; }

 private:
  int64_t offset_;
};

constexpr int kMaxXmlDepth = 256;

enum class TXMLNodeType : uint8_t {
  Document = 0,               // the root of every document
  XMLDeclaration = 1,         // name "xml"; pseudo-attributes as Attribute children
  DocumentType = 2,           // name = document type name; value = the rest
  Element = 3,                // name = tag; value = its text content
  Attribute = 4,              // name and value
  Text = 5,                   // character data (MixedContent only)
  CDataSection = 6,           // CDATA text (MixedContent only)
  ProcessingInstruction = 7,  // name = target; value = data
};

// "Document", "XMLDeclaration", ..., "ProcessingInstruction"; "" for others.
const char* XmlNodeTypeName(TXMLNodeType type);

// A node of the tree. A parent owns its children, which form a doubly
// linked list; destroying a node detaches it from its parent and destroys
// its children, last first.
class TXMLNode {
 public:
  explicit TXMLNode(TXMLNodeType type, std::string name = {}, std::string value = {});
  ~TXMLNode();
  TXMLNode(const TXMLNode&) = delete;
  TXMLNode& operator=(const TXMLNode&) = delete;

  TXMLNodeType NodeType() const { return type_; }
  std::string Name;
  std::string Value;

  TXMLNode* Parent() const { return parent_; }
  TXMLNode* PrevSibling() const { return prev_; }
  TXMLNode* NextSibling() const { return next_; }
  TXMLNode* FirstChild() const { return first_; }
  TXMLNode* LastChild() const { return last_; }
  int32_t ChildCount() const { return childCount_; }

  // A new node of that type appended as the last child.
  TXMLNode& AddChild(TXMLNodeType type, std::string name = {}, std::string value = {});
  // Appends a node that has no parent; this node owns it from now on.
  TXMLNode& AppendChild(std::unique_ptr<TXMLNode> node);
  // Moves a node from its current parent to the end of this node's
  // children. Raises EXmlError when the node is this node or one of its
  // ancestors (which would make a cycle).
  TXMLNode& AppendChild(TXMLNode& node);
  // Detaches a child (with its own children) and hands it to the caller;
  // nullptr when the node is not a child of this node.
  std::unique_ptr<TXMLNode> RemoveChild(TXMLNode& node);
  // The index-th (from 0) child of that type with exactly that name; when
  // there is none and create is set, children of that type and name are
  // appended until it exists. nullptr otherwise.
  TXMLNode* FindChild(std::string_view name, TXMLNodeType type = TXMLNodeType::Element, bool create = false,
                      int index = 0);
  const TXMLNode* FindChild(std::string_view name, TXMLNodeType type = TXMLNodeType::Element) const {
    return const_cast<TXMLNode*>(this)->FindChild(name, type, false, 0);
  }
  // The value of the attribute child of that name; def when there is none.
  std::string Attribute(std::string_view name, std::string_view def = {}) const;

  // The node's Value followed by the texts of its Element, Text and
  // CDataSection children in order (recursively). Without raw, a blank
  // separates the texts of two adjacent Element children when both are
  // non-empty and the text so far is not.
  std::string GetText(bool raw) const;
  // GetText(false) without leading and trailing white space.
  std::string InnerText() const;

 private:
  void Link(TXMLNode* node);
  void Unlink(TXMLNode* node);
  void GetTextInto(std::string& out, bool raw) const;

  TXMLNodeType type_;
  TXMLNode* parent_ = nullptr;
  TXMLNode* prev_ = nullptr;
  TXMLNode* next_ = nullptr;
  TXMLNode* first_ = nullptr;
  TXMLNode* last_ = nullptr;
  int32_t childCount_ = 0;
};

// Whether two trees are equal: node types, names and values, and children
// in the same order.
bool SameXmlTree(const TXMLNode& a, const TXMLNode& b);

// A character source with the parser. Subclasses give the characters.
class TXMLReader {
 public:
  using TEvent = std::function<void(TXMLReader&)>;

  TXMLReader() = default;
  virtual ~TXMLReader() = default;
  TXMLReader(const TXMLReader&) = delete;
  TXMLReader& operator=(const TXMLReader&) = delete;

  // The source: total characters, characters read so far, whether all were
  // read, and the next character (0 after the end).
  virtual int64_t Size() const = 0;
  virtual int64_t Position() const = 0;
  virtual bool AtEnd() const = 0;
  virtual char ReadChar() = 0;

  bool PreserveWhiteSpace = false;
  bool MixedContent = false;
  int32_t ProgressStep = 5;  // percent per progress event

  char Current() const { return current_; }
  int32_t Percent() const { return percent_; }
  int32_t StepChars() const { return stepChars_; }
  // The node an event is about.
  TXMLNode* CurrentNode() const { return currentNode_; }

  // A node completed (declaration, document type, attribute, processing
  // instruction, element after its content); an element's start tag read
  // (after its attributes); an element completed (after OnNode); progress.
  TEvent OnNode, OnElementStart, OnElementEnd, OnProgress;

  // Parses the whole source into the children of root. Raises EXmlError.
  void Parse(TXMLNode& root);

 private:
  void Advance();
  void Next();
  bool Ended() const { return !haveCurrent_; }
  bool Match(std::string_view text);
  bool SkipWhiteSpace();
  std::string ReadName();
  void Fire(const TEvent& event, TXMLNode& node);
  [[noreturn]] void Fail(const std::string& message) const;

  void ParseProlog(TXMLNode& root);
  void ParseMisc(TXMLNode& root);
  void ParseElement(TXMLNode& parent, int depth);
  bool ParseAttribute(TXMLNode& owner);
  void ParseContent(TXMLNode& element, int depth);
  void ParseCharData(TXMLNode& element, std::string& value);
  void ParseCData(TXMLNode& element, std::string& value);
  void ParseComment();
  void ParseProcessingInstruction(TXMLNode& parent);
  void ParseEndTag(TXMLNode& element);
  char ParseReference();

  char current_ = 0;
  bool haveCurrent_ = false;  // false before the first and after the last character
  int32_t stepChars_ = 0, countdown_ = 0, percent_ = 0;
  TXMLNode* currentNode_ = nullptr;
  std::string pushBack_;  // given-back characters, read from the back
};

// A reader over a text.
class TXMLStringReader : public TXMLReader {
 public:
  explicit TXMLStringReader(std::string text) : text_(std::move(text)) {}
  int64_t Size() const override { return static_cast<int64_t>(text_.size()); }
  int64_t Position() const override { return static_cast<int64_t>(pos_); }
  bool AtEnd() const override { return pos_ >= text_.size(); }
  char ReadChar() override { return pos_ < text_.size() ? text_[pos_++] : '\0'; }

 private:
  std::string text_;
  size_t pos_ = 0;
};

class TXMLDocument;

// Writes a tree as text. Text is escaped so that reading it back gives the
// same tree: "&", "<" and ">" (and the quote in attribute values) as
// entities, control characters and a value made only of white space as
// character references. With FormatOutput, elements whose content is only
// elements are indented by two blanks per level; reading the text back
// without PreserveWhiteSpace drops the indentation again.
class TXMLWriter {
 public:
  using TEvent = std::function<void(TXMLWriter&)>;

  bool FormatOutput = true;
  int32_t ProgressStep = 5;

  int32_t Percent() const { return percent_; }
  TXMLNode* CurrentNode() const { return currentNode_; }
  TEvent OnElementStart, OnElementEnd, OnProgress;

  // The text of the root's children. Raises EXmlError for a tree that
  // cannot be read back as written: an invalid name, a CDATA section
  // holding "]]>", a processing instruction or comment-like value holding
  // "?>", or nesting deeper than kMaxXmlDepth.
  std::string Write(const TXMLNode& root);

 private:
  void WriteNode(const TXMLNode& node, int depth);
  void WriteElement(const TXMLNode& node, int depth);
  void Step();
  void Fire(const TEvent& event, const TXMLNode& node);

  std::string out_;
  int64_t total_ = 0, done_ = 0, stepNodes_ = 0, countdown_ = 0;
  int32_t percent_ = 0;
  TXMLNode* currentNode_ = nullptr;
};

class TXMLDocument {
 public:
  using TReadEvent = std::function<void(TXMLDocument& sender, TXMLReader& reader)>;
  using TWriteEvent = std::function<void(TXMLDocument& sender, TXMLWriter& writer)>;

  TXMLDocument();
  ~TXMLDocument();
  TXMLDocument(const TXMLDocument&) = delete;
  TXMLDocument& operator=(const TXMLDocument&) = delete;

  // The component name that prefixes the busy errors.
  std::string ComponentName;
  bool PreserveWhiteSpace = false;
  bool MixedContent = false;
  int32_t ProgressStep = 5;
  bool FormatOutput = true;

  TReadEvent OnReadDocumentStart, OnReadDocumentEnd, OnReadNode, OnReadElementStart, OnReadElementEnd,
      OnReadProgress;
  TWriteEvent OnWriteDocumentStart, OnWriteDocumentEnd, OnWriteElementStart, OnWriteElementEnd, OnWriteProgress;

  TXMLNode& Root() { return *root_; }
  const TXMLNode& Root() const { return *root_; }
  // True after creation and Clear, false after a successful load.
  bool Empty() const { return empty_; }
  // A new empty root. Raises "<name>:TXMLDocument is still busy loading
  // document" (or "... saving document") while a load or a save runs.
  TXMLNode& Clear();
  // Parses text. On a syntax error the partly built tree stays until the
  // next load or Clear, and EXmlError passes on.
  void LoadFromString(std::string text);
  void LoadFromReader(std::unique_ptr<TXMLReader> reader);
  // The document as text (see TXMLWriter).
  std::string SaveToString();

 private:
  void CheckIdle() const;

  std::unique_ptr<TXMLNode> root_;
  bool empty_ = true, loading_ = false, saving_ = false;
};

}  // namespace pv
