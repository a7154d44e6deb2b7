/*
 * Holds an XML tree and converts it to and from text. Each node keeps its children, attributes
 * included, in a doubly linked list it owns, and frees them when it is destroyed. TXMLReader
 * parses character by character, one character at a time in current_, with a push-back stack that
 * lets Match undo a partial match. It builds nodes under the root it is given and fires events and
 * progress as it goes. TXMLWriter walks a tree back to text with matching events. TXMLDocument
 * owns the root, passes its settings and handlers to a reader or writer, and refuses a second load
 * or save while one is running.
 */
#include "dbframework/xmldoc.h"

#include <algorithm>
#include <vector>

#include "foundation/text.h"

namespace pv {

namespace {

// Indexed by TXMLNodeType's numeric value, so the order must follow the enum.
const char* const kNodeTypeNames[] = {"Document",  "XMLDeclaration", "DocumentType", "Element",
                                      "Attribute", "Text",           "CDataSection", "ProcessingInstruction"};

const char kNestedTooDeeply[] = "Elements are nested too deeply";

// Tab, line feed, carriage return and space.
bool IsWhite(char c) { return c == 9 || c == 10 || c == 13 || c == 32; }
bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':'; }
bool IsNameChar(char c) {
  // 0xB7 is the only byte at or above 0x80 accepted in a name.
  return IsNameStart(c) || (c >= '0' && c <= '9') || static_cast<unsigned char>(c) == 0xB7 || c == '-' || c == '.';
}
bool IsName(std::string_view name) {
  if (name.empty() || !IsNameStart(name[0])) return false;
  return std::all_of(name.begin() + 1, name.end(), IsNameChar);
}
bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The digits of a character reference: decimal, or hexadecimal after "x".
bool ParseCharNumber(std::string_view digits, bool hex, uint32_t& value) {
  // Eight digits at most: eight hex digits fit in 32 bits, and so does 99999999, so the sum cannot
  // overflow.
  if (digits.empty() || digits.size() > 8) return false;
  value = 0;
  for (char c : digits) {
    const int d = hex ? HexDigitValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (d < 0) return false;
    value = value * (hex ? 16u : 10u) + static_cast<uint32_t>(d);
  }
  return true;
}

}  // namespace

const char* XmlNodeTypeName(TXMLNodeType type) {
  const auto index = static_cast<size_t>(type);
  return index < std::size(kNodeTypeNames) ? kNodeTypeNames[index] : "";
}

// ---------------------------------------------------------------- nodes

TXMLNode::TXMLNode(TXMLNodeType type, std::string name, std::string value)
    : Name(std::move(name)), Value(std::move(value)), type_(type) {}

TXMLNode::~TXMLNode() {
  // Detaching first keeps the parent's list from holding a pointer to this node.
  if (parent_ != nullptr) parent_->Unlink(this);
  // Without recursion, so that no tree can exhaust the stack: the
  // descendants are detached onto a list, last child first, and freed.
  std::vector<TXMLNode*> pending;
  // Children are gathered level by level. Each gathered node loses its child list and its parent,
  // so its own destructor finds neither and does no further work.
  for (TXMLNode* c = last_; c != nullptr; c = c->prev_) pending.push_back(c);
  first_ = last_ = nullptr;
  childCount_ = 0;
  for (size_t i = 0; i < pending.size(); ++i) {
    TXMLNode* node = pending[i];
    for (TXMLNode* c = node->last_; c != nullptr; c = c->prev_) pending.push_back(c);
    node->first_ = node->last_ = nullptr;
    node->parent_ = nullptr;
  }
  for (TXMLNode* node : pending) delete node;
}

// Appends at the end; the caller must already have detached the node from any other parent.
void TXMLNode::Link(TXMLNode* node) {
  node->parent_ = this;
  node->prev_ = last_;
  node->next_ = nullptr;
  if (last_ != nullptr) last_->next_ = node;
  else first_ = node;
  last_ = node;
  ++childCount_;
}

// The node must be a child of this node; its links and parent are cleared.
void TXMLNode::Unlink(TXMLNode* node) {
  if (first_ == node) first_ = node->next_;
  if (last_ == node) last_ = node->prev_;
  if (node->prev_ != nullptr) node->prev_->next_ = node->next_;
  if (node->next_ != nullptr) node->next_->prev_ = node->prev_;
  node->prev_ = node->next_ = nullptr;
  node->parent_ = nullptr;
  --childCount_;
}

TXMLNode& TXMLNode::AddChild(TXMLNodeType type, std::string name, std::string value) {
  return AppendChild(std::make_unique<TXMLNode>(type, std::move(name), std::move(value)));
}

TXMLNode& TXMLNode::AppendChild(std::unique_ptr<TXMLNode> node) {
  if (!node) throw EXmlError("No node to append");
  // A node that still has a parent goes through the reference overload, which checks for cycles
  // and detaches it first.
  if (node->parent_ != nullptr) return AppendChild(*node.release());
  TXMLNode* raw = node.release();
  Link(raw);
  return *raw;
}

TXMLNode& TXMLNode::AppendChild(TXMLNode& node) {
  // Walks up from this node, so appending this node or any of its ancestors is refused.
  for (const TXMLNode* a = this; a != nullptr; a = a->parent_)
    if (a == &node) throw EXmlError("A node cannot become a child of itself or of its descendants");
  if (node.parent_ != nullptr) node.parent_->Unlink(&node);
  Link(&node);
  return node;
}

std::unique_ptr<TXMLNode> TXMLNode::RemoveChild(TXMLNode& node) {
  // A node that is not a direct child gives nullptr and stays where it is; otherwise the caller
  // takes ownership.
  if (node.parent_ != this) return nullptr;
  Unlink(&node);
  return std::unique_ptr<TXMLNode>(&node);
}

TXMLNode* TXMLNode::FindChild(std::string_view name, TXMLNodeType type, bool create, int index) {
  // index counts only children with this type and name. With create, FindChild appends the missing
  // ones: two matches and index 3 add two nodes and return the second.
  if (index < 0) return nullptr;
  int found = 0;
  TXMLNode* last = nullptr;
  for (TXMLNode* c = first_; c != nullptr; c = c->next_) {
    if (c->type_ != type || c->Name != name) continue;
    if (found++ == index) return c;
  }
  if (!create) return nullptr;
  for (; found <= index; ++found) last = &AddChild(type, std::string(name));
  return last;
}

std::string TXMLNode::Attribute(std::string_view name, std::string_view def) const {
  for (const TXMLNode* c = first_; c != nullptr; c = c->next_)
    if (c->type_ == TXMLNodeType::Attribute && c->Name == name) return c->Value;
  return std::string(def);
}

void TXMLNode::GetTextInto(std::string& out, bool raw) const {
  out += Value;
  // The children's texts; depth first with an explicit stack, so that a
  // deep tree built in code cannot exhaust the stack either.
  struct TFrame {
    const TXMLNode* child;
    size_t mark;        // where the current child's text began
    bool blankWanted;   // a blank goes before it if it gives text
    bool prevElement;   // the previous child was an element with text
  };
  // The node's own Value comes first, then element, text and CDATA values depth first. Unless raw
  // is set, a blank separates neighbouring elements that both give text: with <b>x</b><c>y</c> the
  // result is "x y".
  std::vector<TFrame> stack{{first_, 0, false, false}};
  auto taken = [](const TXMLNode* n) {
    return n->type_ == TXMLNodeType::Element || n->type_ == TXMLNodeType::Text ||
           n->type_ == TXMLNodeType::CDataSection;
  };
  while (!stack.empty()) {
    TFrame& frame = stack.back();
    if (frame.child == nullptr) {
      stack.pop_back();
      if (stack.empty()) break;
      // The child of the frame below is complete.
      TFrame& below = stack.back();
      const bool grew = out.size() > below.mark;
      // The blank goes in at the mark only once the whole subtree is done, so a sibling that gives
      // no text gets no blank.
      if (below.blankWanted && grew) out.insert(below.mark, 1, ' ');
      below.prevElement = below.child->type_ == TXMLNodeType::Element && grew;
      below.child = below.child->next_;
      continue;
    }
    const TXMLNode* child = frame.child;
    if (!taken(child)) {
      // Any other node between two elements, such as a processing instruction, means the next
      // element gets no blank.
      frame.prevElement = false;
      frame.child = child->next_;
      continue;
    }
    frame.mark = out.size();
    frame.blankWanted = !raw && child->type_ == TXMLNodeType::Element && frame.prevElement;
    out += child->Value;
    // Text is gathered for at most 4 * kMaxXmlDepth open frames.
    if (stack.size() > static_cast<size_t>(4 * kMaxXmlDepth)) throw EXmlError(kNestedTooDeeply);
    stack.push_back({child->first_, 0, false, false});
  }
}

std::string TXMLNode::GetText(bool raw) const {
  std::string out;
  GetTextInto(out, raw);
  return out;
}

std::string TXMLNode::InnerText() const { return std::string(TrimView(GetText(false))); }

bool SameXmlTree(const TXMLNode& a, const TXMLNode& b) {
  // Compares type, name, value and child count, then pairs the children in order. The explicit
  // stack means depth does not use up the call stack.
  std::vector<std::pair<const TXMLNode*, const TXMLNode*>> stack{{&a, &b}};
  while (!stack.empty()) {
    const auto [x, y] = stack.back();
    stack.pop_back();
    if (x->NodeType() != y->NodeType() || x->Name != y->Name || x->Value != y->Value ||
        x->ChildCount() != y->ChildCount())
      return false;
    for (const TXMLNode *cx = x->FirstChild(), *cy = y->FirstChild(); cx != nullptr && cy != nullptr;
         cx = cx->NextSibling(), cy = cy->NextSibling())
      stack.emplace_back(cx, cy);
  }
  return true;
}

// ---------------------------------------------------------------- reader

void TXMLReader::Fail(const std::string& message) const {
  // The offset of the character under examination: what was read, less
  // what was given back and the current character itself.
  const int64_t offset = Position() - static_cast<int64_t>(pushBack_.size()) - (haveCurrent_ ? 1 : 0);
  // For example, with Position 10, one pushed-back character and a current character, the offset
  // is 8.
  throw EXmlError(message, std::max<int64_t>(0, offset));
}

void TXMLReader::Fire(const TEvent& event, TXMLNode& node) {
  currentNode_ = &node;
  if (event) event(*this);
}

void TXMLReader::Advance() {
  // Pushed-back characters are served first and add nothing to progress.
  if (!pushBack_.empty()) {
    // A character given back was counted when it was first read.
    current_ = pushBack_.back();
    pushBack_.pop_back();
    haveCurrent_ = true;
    return;
  } else if (AtEnd()) {
    current_ = 0;
    haveCurrent_ = false;
    return;
  } else {
    current_ = ReadChar();
    haveCurrent_ = true;
  }
  // A countdown_ of 0 means no intermediate progress events. Otherwise an event fires every
  // stepChars_ fresh characters, and percent_ grows by ProgressStep up to 100.
  if (countdown_ == 1) {
    percent_ = std::min(100, percent_ + std::max(0, ProgressStep));
    countdown_ = stepChars_;
    currentNode_ = nullptr;
    if (OnProgress) OnProgress(*this);
  } else if (countdown_ > 0) {
    --countdown_;
  }
}

// Moving on from the end of the source (or from before its start when it
// is empty) is an error; moving onto the end is not.
void TXMLReader::Next() {
  // Moving on is an error only when nothing is current, nothing is pushed back and the source is
  // used up.
  if (!haveCurrent_ && pushBack_.empty() && AtEnd()) Fail("Unexpected end of data");
  Advance();
}

// Consumes the text only when every character matches. On "<?x", Match("<!--") stops at '?' and
// pushes it back. '<' becomes current again, so the next Advance returns '?'.
bool TXMLReader::Match(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (Ended() && i > 0) return true;
    if (Ended() || current_ != text[i]) {
      if (i == 0) return false;
      // Give back what was consumed so the position is as before.
      if (!Ended()) pushBack_.push_back(current_);
      for (size_t j = i - 1; j >= 1; --j) pushBack_.push_back(text[j]);
      current_ = text[0];
      haveCurrent_ = true;
      return false;
    }
    Advance();
  }
  return true;
}

bool TXMLReader::SkipWhiteSpace() {
  bool skipped = false;
  while (!Ended() && IsWhite(current_)) {
    Advance();
    skipped = true;
  }
  return skipped;
}

std::string TXMLReader::ReadName() {
  std::string name;
  // Returns "" and consumes nothing when the current character cannot start a name.
  if (Ended() || !IsNameStart(current_)) return name;
  while (!Ended() && IsNameChar(current_)) {
    name += current_;
    Advance();
  }
  return name;
}

void TXMLReader::Parse(TXMLNode& root) {
  percent_ = 0;
  const int64_t step = std::clamp<int64_t>(ProgressStep, 0, 100);
  // For example, a 5000-character source with ProgressStep 10 gives an event every 500 characters.
  // A step of 0, or a source under 100 characters, gives 0 and so only the start and end events.
  stepChars_ = static_cast<int32_t>(std::min<int64_t>((Size() / 100) * step, INT32_MAX));
  countdown_ = stepChars_;
  currentNode_ = nullptr;
  if (OnProgress) OnProgress(*this);
  // Loads the first character; every parse step expects current_ to be filled.
  Next();
  ParseProlog(root);
  if (Ended() || current_ != '<') Fail("Missing root element");
  // Moves past the root's '<', since ParseElement expects to start on the name.
  Next();
  ParseElement(root, 1);
  // Comments and processing instructions may follow the root element.
  ParseMisc(root);
  percent_ = 100;
  currentNode_ = nullptr;
  if (OnProgress) OnProgress(*this);
}

void TXMLReader::ParseMisc(TXMLNode& root) {
  for (;;) {
    SkipWhiteSpace();
    // Match has consumed the opener, so each parser starts inside the construct.
    if (Match("<!--")) ParseComment();
    else if (Match("<?")) ParseProcessingInstruction(root);
    else return;
  }
}

void TXMLReader::ParseProlog(TXMLNode& root) {
  SkipWhiteSpace();
  // The trailing space is part of the match, so "<?xml?>" is not read as a declaration. The
  // declaration's pseudo-attributes become its attribute children.
  if (Match("<?xml ")) {
    TXMLNode& decl = root.AddChild(TXMLNodeType::XMLDeclaration, "xml");
    do SkipWhiteSpace();
    while (ParseAttribute(decl));
    SkipWhiteSpace();
    if (!Match("?>")) Fail("XML declaration not terminated with \"?>\"");
    Fire(OnNode, decl);
  }
  ParseMisc(root);
  if (Match("<!DOCTYPE")) {
    SkipWhiteSpace();
    std::string name = ReadName();
    if (name.empty()) Fail("Document type does not contain valid name");
    TXMLNode& doctype = root.AddChild(TXMLNodeType::DocumentType, std::move(name));
    SkipWhiteSpace();
    // The rest of the DOCTYPE is kept raw and only angle brackets are counted. "<!DOCTYPE a
    // [<!ENTITY x 'y'>]>" gives Value "[<!ENTITY x 'y'>]".
    int depth = 1;  // the "<" of "<!DOCTYPE"
    std::string value;
    for (;;) {
      if (Ended()) Fail("Unexpected end of data");
      const char c = current_;
      if (c == '<') ++depth;
      if (c == '>' && --depth == 0) {
        Advance();
        break;
      }
      value += c;
      Next();
    }
    doctype.Value = std::move(value);
    Fire(OnNode, doctype);
    ParseMisc(root);
  }
}

void TXMLReader::ParseElement(TXMLNode& parent, int depth) {
  if (depth > kMaxXmlDepth) Fail(kNestedTooDeeply);
  std::string name = ReadName();
  if (name.empty()) Fail("Missing element name");
  // The element is attached before its attributes are read, so OnElementStart already finds them
  // as children.
  TXMLNode& element = parent.AddChild(TXMLNodeType::Element, std::move(name));
  do SkipWhiteSpace();
  while (ParseAttribute(element));
  Fire(OnElementStart, element);
  auto notTerminated = [&] { Fail("Tag '" + element.Name + "' not terminated properly"); };
  // An empty-element tag "/>" skips ParseContent, so the element gets no children or Value.
  if (!Ended() && current_ == '/') {
    Next();
    if (Ended() || current_ != '>') notTerminated();
    Next();
  } else {
    if (Ended() || current_ != '>') notTerminated();
    Next();
    ParseContent(element, depth);
  }
  // OnNode and OnElementEnd fire only after the content and end tag are complete.
  Fire(OnNode, element);
  Fire(OnElementEnd, element);
}

bool TXMLReader::ParseAttribute(TXMLNode& owner) {
  std::string name = ReadName();
  // Returns false with nothing consumed when no name follows, which ends the attribute loop of its
  // caller.
  if (name.empty()) return false;
  TXMLNode& attribute = owner.AddChild(TXMLNodeType::Attribute, std::move(name));
  SkipWhiteSpace();
  const bool ended = Ended();
  const char c = current_;
  // The character after the name and blanks is consumed before the '=' test. A missing '=' is
  // therefore reported after that character.
  Next();
  SkipWhiteSpace();
  if (ended || c != '=') Fail("Missing equals sign between attribute and attribute value");
  if (Ended() || (current_ != '"' && current_ != '\''))
    Fail("Attribute '" + attribute.Name +
         "' is missing value. A string literal was expected, but no opening quote character was found");
  const char quote = current_;
  Next();
  std::string value;
  for (;;) {
    if (Ended()) Fail("Unexpected end of data");
    if (current_ == quote) break;
    if (current_ == '<') Fail("The character '<' cannot be used in an attribute value");
    if (current_ == '&') {
      // References are decoded into the value, and the value ends only at the quote that opened
      // it.
      value += ParseReference();
    } else {
      value += current_;
      Next();
    }
  }
  Next();
  attribute.Value = std::move(value);
  Fire(OnNode, attribute);
  return true;
}

void TXMLReader::ParseContent(TXMLNode& element, int depth) {
  std::string value;
  for (;;) {
    if (Ended()) Fail("Unexpected end of character stream");
    if (current_ == '<') {
      Next();
      if (!Ended() && current_ == '!') {
        Next();
        // Comments leave no node. CDATA joins the same text as character data.
        if (Match("--")) ParseComment();
        else if (Match("[CDATA[")) ParseCData(element, value);
        else Fail("Unrecognized character sequence after <!");
      } else if (!Ended() && current_ == '/') {
        Next();
        ParseEndTag(element);
        break;
      } else if (!Ended() && current_ == '?') {
        Next();
        ParseProcessingInstruction(element);
      } else {
        ParseElement(element, depth + 1);
      }
    } else {
      ParseCharData(element, value);
    }
  }
  // Without MixedContent, every text run and CDATA section of the element ends up here, joined in
  // order.
  if (!value.empty()) element.Value = std::move(value);
}

void TXMLReader::ParseCharData(TXMLNode& element, std::string& value) {
  std::string run;
  bool onlyWhite = true;
  char last1 = 0, last2 = 0;  // the two characters of the source before current_
  while (!Ended() && current_ != '<') {
    if (current_ == '&') {
      run += ParseReference();
      onlyWhite = false;
      // A reference resets the ']' tracking, so "]]&gt;" is accepted while a literal "]]>" is not.
      last1 = last2 = 0;
      continue;
    }
    const char c = current_;
    if (c == '>' && last1 == ']' && last2 == ']') Fail("The literal string ']]>' is not allowed in element content");
    if (!IsWhite(c)) onlyWhite = false;
    run += c;
    last2 = last1;
    last1 = c;
    Advance();
  }
  // A run of only literal white space is dropped unless PreserveWhiteSpace is set. A run holding
  // any reference is always kept.
  if (onlyWhite && !PreserveWhiteSpace) return;
  if (MixedContent) {
    TXMLNode& text = element.AddChild(TXMLNodeType::Text, {}, std::move(run));
    Fire(OnNode, text);
  } else {
    value += run;
  }
}

void TXMLReader::ParseCData(TXMLNode& element, std::string& value) {
  std::string text;
  for (;;) {
    if (Ended()) Fail("Unexpected end of data");
    text += current_;
    Next();
    // The terminator is collected with the text and cut off below, so "]" and "]]" inside the
    // section survive.
    if (EndsWith(text, "]]>")) break;
  }
  text.resize(text.size() - 3);
  if (MixedContent) {
    TXMLNode& section = element.AddChild(TXMLNodeType::CDataSection, {}, std::move(text));
    Fire(OnNode, section);
  } else {
    value += text;
  }
}

void TXMLReader::ParseComment() {
  // Only the last four characters matter.
  std::string tail;
  while (!Ended()) {
    tail += current_;
    // Only the last four characters are kept, which is enough to catch both "-->" and "--->".
    if (tail.size() > 4) tail.erase(0, 1);
    Advance();
    if (EndsWith(tail, "-->")) {
      if (tail == "--->") Fail("Incorrect syntax was used in a comment. Comments cannot end with '--->'");
      return;
    }
  }
}

void TXMLReader::ParseProcessingInstruction(TXMLNode& parent) {
  std::string name = ReadName();
  if (name.empty()) Fail("Processing instruction does not contain valid name");
  // The name "xml" is reserved for the declaration that ParseProlog reads.
  if (name == "xml") Fail("Processing instruction cannot have the reserved name \"xml\"");
  TXMLNode& pi = parent.AddChild(TXMLNodeType::ProcessingInstruction, std::move(name));
  SkipWhiteSpace();
  std::string text;
  for (;;) {
    if (Ended()) Fail("Unterminated processing instruction");
    text += current_;
    Advance();
    if (EndsWith(text, "?>")) break;
  }
  text.resize(text.size() - 2);
  pi.Value = std::move(text);
  Fire(OnNode, pi);
}

void TXMLReader::ParseEndTag(TXMLNode& element) {
  const std::string name = ReadName();
  if (name.empty()) Fail("The following tag was not closed: " + element.Name);
  // Names are compared case-sensitively, and blanks are allowed before '>'.
  if (name != element.Name) Fail("End tag '" + name + "' does not match the start tag '" + element.Name + "'");
  SkipWhiteSpace();
  if (Ended() || current_ != '>') Fail("End tag '" + element.Name + "' was missing the character '>'");
  Advance();
}

char TXMLReader::ParseReference() {
  // Expects current_ on '&' and leaves it on the character after ';'.
  Next();  // past "&"
  std::string ref;
  for (;;) {
    if (Ended()) Fail("Unexpected end of data");
    if (current_ == ';') break;
    ref += current_;
    Next();
  }
  char result;
  if (!ref.empty() && ref[0] == '#') {
    // Only a lowercase 'x' marks hex. "&#" with no digits fails in ParseCharNumber.
    const bool hex = ref.size() > 1 && ref[1] == 'x';
    uint32_t number = 0;
    if (!ParseCharNumber(std::string_view(ref).substr(hex ? 2 : 1), hex, number))
      Fail("Invalid integer in reference &" + ref + ";");
    // Keeps only the low byte of the code, so "&#x41;" gives 'A'.
    result = static_cast<char>(number & 0xFF);
  } else if (ref == "amp") {
    result = '&';
  } else if (ref == "lt") {
    result = '<';
  } else if (ref == "gt") {
    result = '>';
  } else if (ref == "quot") {
    result = '"';
  } else if (ref == "apos") {
    result = '\'';
  } else {
    Fail("Unrecognized reference");
  }
  Next();  // past ";"
  return result;
}

// ---------------------------------------------------------------- writer

namespace {

// Text for character data or an attribute value.
void AppendEscaped(std::string& out, std::string_view text, bool attribute) {
  // Text made only of white space is written entirely as character references ("  " becomes
  // "&#32;&#32;"), so a reader that drops blank runs still keeps it. Attribute values keep their
  // blanks.
  const bool onlyWhite = !text.empty() && std::all_of(text.begin(), text.end(), IsWhite);
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '"':
        if (attribute) {
          out += "&quot;";
          continue;
        }
        break;
      default:
        break;
    }
    // White space alone would be dropped by a reader that does not keep
    // it, and control characters are not left bare.
    if ((onlyWhite && !attribute) || (u < 32 && !IsWhite(c))) {
      // Control characters other than white space are also written as numbers, for example byte 1
      // as "&#1;".
      out += "&#" + std::to_string(u) + ";";
      continue;
    }
    out += c;
  }
}

void CheckName(std::string_view name) {
  if (!IsName(name)) throw EXmlError("Invalid name '" + std::string(name) + "'");
}

// Whether an element's content is elements only (and can be indented).
bool ElementsOnly(const TXMLNode& node) {
  // Elements-only means: no Value of its own, no text or CDATA child, and at least one child that
  // is not an attribute.
  if (!node.Value.empty()) return false;
  bool any = false;
  for (const TXMLNode* c = node.FirstChild(); c != nullptr; c = c->NextSibling()) {
    if (c->NodeType() == TXMLNodeType::Text || c->NodeType() == TXMLNodeType::CDataSection) return false;
    if (c->NodeType() != TXMLNodeType::Attribute) any = true;
  }
  return any;
}

// Counts every node, the root and attributes included, as the total for progress.
int64_t CountNodes(const TXMLNode& root) {
  int64_t n = 0;
  std::vector<const TXMLNode*> stack{&root};
  while (!stack.empty()) {
    const TXMLNode* node = stack.back();
    stack.pop_back();
    ++n;
    for (const TXMLNode* c = node->FirstChild(); c != nullptr; c = c->NextSibling()) stack.push_back(c);
  }
  return n;
}

}  // namespace

void TXMLWriter::Fire(const TEvent& event, const TXMLNode& node) {
  currentNode_ = const_cast<TXMLNode*>(&node);
  if (event) event(*this);
}

void TXMLWriter::Step() {
  ++done_;
  // Uses the same countdown scheme as TXMLReader::Advance, counting nodes instead of characters.
  if (countdown_ == 1) {
    percent_ = std::min(100, percent_ + std::max(0, ProgressStep));
    countdown_ = stepNodes_;
    currentNode_ = nullptr;
    if (OnProgress) OnProgress(*this);
  } else if (countdown_ > 0) {
    --countdown_;
  }
}

std::string TXMLWriter::Write(const TXMLNode& root) {
  out_.clear();
  total_ = CountNodes(root);
  done_ = 0;
  percent_ = 0;
  // For example, 2000 nodes with ProgressStep 5 give an event every 100 nodes.
  stepNodes_ = (total_ / 100) * std::clamp<int64_t>(ProgressStep, 0, 100);
  countdown_ = stepNodes_;
  currentNode_ = nullptr;
  if (OnProgress) OnProgress(*this);
  for (const TXMLNode* c = root.FirstChild(); c != nullptr; c = c->NextSibling()) {
    WriteNode(*c, 0);
    // The root's children sit at depth 0. A line break follows every one that is not an element,
    // and each one when FormatOutput is set.
    if (FormatOutput || c->NodeType() != TXMLNodeType::Element) out_ += "\r\n";
  }
  percent_ = 100;
  currentNode_ = nullptr;
  if (OnProgress) OnProgress(*this);
  // Moving the text out leaves out_ unusable until the next Write clears it.
  return std::move(out_);
}

void TXMLWriter::WriteNode(const TXMLNode& node, int depth) {
  Step();
  switch (node.NodeType()) {
    case TXMLNodeType::XMLDeclaration:
      out_ += "<?xml ";
      for (const TXMLNode* a = node.FirstChild(); a != nullptr; a = a->NextSibling()) {
        if (a->NodeType() != TXMLNodeType::Attribute) continue;
        CheckName(a->Name);
        // Each pseudo-attribute is followed by a space, so the declaration ends in " ?>".
        out_ += a->Name + "=\"";
        AppendEscaped(out_, a->Value, true);
        out_ += "\" ";
      }
      out_ += "?>";
      break;
    case TXMLNodeType::DocumentType:
      CheckName(node.Name);
      // The DOCTYPE Value is written unescaped, as the reader stored it.
      out_ += "<!DOCTYPE " + node.Name + " " + node.Value + ">";
      break;
    case TXMLNodeType::Element:
      WriteElement(node, depth);
      break;
    case TXMLNodeType::Text:
      AppendEscaped(out_, node.Value, false);
      break;
    case TXMLNodeType::CDataSection:
      // The reader would end the section at the first "]]>", so such a value is refused.
      if (node.Value.find("]]>") != std::string::npos) throw EXmlError("A CDATA section cannot hold ']]>'");
      out_ += "<![CDATA[" + node.Value + "]]>";
      break;
    case TXMLNodeType::ProcessingInstruction:
      CheckName(node.Name);
      if (node.Name == "xml" || node.Value.find("?>") != std::string::npos)
        throw EXmlError("Processing instruction '" + node.Name + "' cannot be written");
      out_ += "<?" + node.Name + " " + node.Value + "?>";
      break;
    case TXMLNodeType::Document:
    // The Document node writes nothing; attributes are written by WriteElement and XMLDeclaration.
    case TXMLNodeType::Attribute:
      break;
  }
}

void TXMLWriter::WriteElement(const TXMLNode& node, int depth) {
  // Depth 0 here corresponds to the reader's depth 1, so both refuse the same nesting.
  if (depth >= kMaxXmlDepth) throw EXmlError(kNestedTooDeeply);
  CheckName(node.Name);
  Fire(OnElementStart, node);
  out_ += "<" + node.Name;
  // Without its own Value or any non-attribute child, the element is written as "<name .../>".
  bool content = !node.Value.empty();
  for (const TXMLNode* c = node.FirstChild(); c != nullptr; c = c->NextSibling()) {
    if (c->NodeType() != TXMLNodeType::Attribute) {
      content = true;
      continue;
    }
    Step();
    CheckName(c->Name);
    out_ += " " + c->Name + "=\"";
    AppendEscaped(out_, c->Value, true);
    out_ += "\"";
  }
  if (!content) {
    out_ += "/>";
    Fire(OnElementEnd, node);
    return;
  }
  out_ += ">";
  // The element's own Value comes before its children, which is where a reader without
  // MixedContent collects text.
  AppendEscaped(out_, node.Value, false);
  const bool indent = FormatOutput && ElementsOnly(node);
  const TXMLNode* previous = nullptr;
  for (const TXMLNode* c = node.FirstChild(); c != nullptr; c = c->NextSibling()) {
    if (c->NodeType() == TXMLNodeType::Attribute) continue;
    // Each level indents by two spaces, and only when every child is an element, so no text gains
    // blanks.
    if (indent) out_ += "\r\n" + std::string(2 * static_cast<size_t>(depth + 1), ' ');
    // Two texts in a row (a comment stood between them) would read back as
    // one; an empty comment keeps them apart.
    if (previous != nullptr && previous->NodeType() == TXMLNodeType::Text && c->NodeType() == TXMLNodeType::Text)
      out_ += "<!---->";
    WriteNode(*c, depth + 1);
    previous = c;
  }
  if (indent) out_ += "\r\n" + std::string(2 * static_cast<size_t>(depth), ' ');
  out_ += "</" + node.Name + ">";
  Fire(OnElementEnd, node);
}

// ---------------------------------------------------------------- document

TXMLDocument::TXMLDocument() : root_(std::make_unique<TXMLNode>(TXMLNodeType::Document)) {}

TXMLDocument::~TXMLDocument() = default;

void TXMLDocument::CheckIdle() const {
  // Guards Clear and SaveToString against being called from a handler while a load or save is
  // running.
  if (loading_) throw EXmlError(ComponentName + ":TXMLDocument is still busy loading document");
  if (saving_) throw EXmlError(ComponentName + ":TXMLDocument is still busy saving document");
}

TXMLNode& TXMLDocument::Clear() {
  CheckIdle();
  root_ = std::make_unique<TXMLNode>(TXMLNodeType::Document);
  empty_ = true;
  return *root_;
}

void TXMLDocument::LoadFromString(std::string text) {
  LoadFromReader(std::make_unique<TXMLStringReader>(std::move(text)));
}

void TXMLDocument::LoadFromReader(std::unique_ptr<TXMLReader> reader) {
  // The reader is freed when this returns, also on error.
  if (!reader) throw EXmlError("No reader to load from");
  // Clear runs before the flag is set, so a busy document is refused before anything changes. The
  // RAII guard below clears the flag on every exit.
  Clear();
  loading_ = true;
  struct TClearLoading {
    bool& flag;
    ~TClearLoading() { flag = false; }
  } clearLoading{loading_};
  reader->PreserveWhiteSpace = PreserveWhiteSpace;
  reader->MixedContent = MixedContent;
  reader->ProgressStep = ProgressStep;
  auto connect = [this](const TReadEvent& event) -> TXMLReader::TEvent {
    if (!event) return {};
    // The wrappers refer to the document's own handler members and hand the handlers the document
    // as well as the reader. The reader is freed before this returns.
    return [this, &event](TXMLReader& r) { event(*this, r); };
  };
  reader->OnNode = connect(OnReadNode);
  reader->OnElementStart = connect(OnReadElementStart);
  reader->OnElementEnd = connect(OnReadElementEnd);
  reader->OnProgress = connect(OnReadProgress);
  if (OnReadDocumentStart) OnReadDocumentStart(*this, *reader);
  reader->Parse(*root_);
  if (OnReadDocumentEnd) OnReadDocumentEnd(*this, *reader);
  // After a failed parse the partly built tree stays and empty_ keeps the true that Clear set.
  empty_ = false;
}

std::string TXMLDocument::SaveToString() {
  CheckIdle();
  saving_ = true;
  struct TClearSaving {
    bool& flag;
    ~TClearSaving() { flag = false; }
  } clearSaving{saving_};
  // A fresh writer per save; its handlers see this document and the writer.
  TXMLWriter writer;
  writer.FormatOutput = FormatOutput;
  writer.ProgressStep = ProgressStep;
  auto connect = [this](const TWriteEvent& event) -> TXMLWriter::TEvent {
    if (!event) return {};
    return [this, &event](TXMLWriter& w) { event(*this, w); };
  };
  writer.OnElementStart = connect(OnWriteElementStart);
  writer.OnElementEnd = connect(OnWriteElementEnd);
  writer.OnProgress = connect(OnWriteProgress);
  if (OnWriteDocumentStart) OnWriteDocumentStart(*this, writer);
  std::string text = writer.Write(*root_);
  if (OnWriteDocumentEnd) OnWriteDocumentEnd(*this, writer);
  return text;
}

}  // namespace pv
