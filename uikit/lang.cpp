/*
 * Translates user-interface text from key=value files in a Lang folder beside the executable. One
 * process-wide TState holds the folder, the chosen file, the table loaded on first Translate and
 * the TMapper; InitLocalization sets the folder and picks the system language. MapComponent writes
 * translated text and BMP pictures into the properties of an object tree, keyed by dotted object
 * names, and registers the root so SetLanguage can remap it. Text is CP1250 inside and is
 * converted at the Qt and file-system boundaries.
 */
#include "uikit/lang.h"

#include <QIcon>
#include <QLocale>
#include <QMetaProperty>
#include <QPixmap>
#include <QVariant>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "foundation/filesystem.h"
#include "foundation/text.h"

namespace pv {

// The properties RemapAll rewrites after a language change; all are text, so no pictures are
// reloaded then.
const std::vector<TPropEntry> kTextProperties = {
    {"toolTip", TPropKind::Text}, {"text", TPropKind::Text}, {"title", TPropKind::Text},
    {"windowTitle", TPropKind::Text}, {"filter", TPropKind::Text}};

namespace {

namespace fs = std::filesystem;

struct TState {
  std::string folder;        // with its final "/"
  std::string file;          // "cs.lng"
  std::optional<TNameStrings> table;  // loaded on first use
  std::unique_ptr<TMapper> mapper;
  bool lastMissing = false;
};

TState& State() {
  static TState state;
  return state;
}

// The order entries_ is sorted by; both lower_bound searches depend on it.
bool KeyLess(const std::string& a, std::string_view b) { return CompareText(a, b) < 0; }

// The file of that name in the folder, found without regard to case; "".
std::string FindFile(const std::string& folder, const std::string& name) {
  // An exact match is tried first. Otherwise the folder is scanned for a case-insensitive match,
  // which is answered as spelled on disk. Any file-system error ends the scan with an empty
  // result.
  std::error_code ec;
  const fs::path dir(Cp1250ToUtf8(folder));
  if (fs::is_regular_file(dir / Cp1250ToUtf8(name), ec)) return name;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string found = Utf8ToCp1250(it->path().filename().string());
    if (SameText(found, name) && it->is_regular_file(ec)) return found;
  }
  return "";
}

QString ToQt(const std::string& text) { return QString::fromStdString(Cp1250ToUtf8(text)); }
std::string FromQt(const QString& text) { return Utf8ToCp1250(text.toStdString()); }

// The property's type, or an invalid one when the object lacks it.
QMetaType PropertyType(const QObject& object, const char* name) {
  // A declared property counts only when writable; otherwise a dynamic property gives the type of
  // its current value.
  const int index = object.metaObject()->indexOfProperty(name);
  if (index >= 0) {
    const QMetaProperty property = object.metaObject()->property(index);
    return property.isWritable() ? property.metaType() : QMetaType();
  }
  const QVariant dynamic = object.property(name);
  return dynamic.isValid() ? dynamic.metaType() : QMetaType();
}

void MapProperties(QObject& object, const std::string& prefix, const std::vector<TPropEntry>& properties) {
  for (const TPropEntry& entry : properties) {
    const char* name = entry.Name.c_str();
    const QMetaType type = PropertyType(object, name);
    // The key joins the object path and the property name: prefix "Main.ok" and "text" give
    // "Main.ok.text".
    const std::string key = prefix + "." + entry.Name;
    if (entry.Kind == TPropKind::Text) {
      if (type.id() != QMetaType::QString) continue;
      const std::string current = FromQt(object.property(name).toString());
      // The current text is the default, so a missing key leaves the property as it is, and
      // unchanged text is not written back.
      const std::string text = Translate(key, current);
      if (text != current) object.setProperty(name, ToQt(text));
    } else {
      if (type.id() != QMetaType::QIcon && type.id() != QMetaType::QPixmap) continue;
      // Picture entries load "<folder><key>.bmp"; a missing or unreadable file leaves the property
      // alone.
      const QPixmap picture(ToQt(State().folder + key + ".bmp"), "BMP");
      if (picture.isNull()) continue;
      if (type.id() == QMetaType::QIcon)
        object.setProperty(name, QIcon(picture));
      else
        object.setProperty(name, picture);
    }
  }
}

}  // namespace

void TNameStrings::LoadFromFile(const std::string& fileName) {
  // The table is cleared first, so a file that cannot be opened or read leaves it empty.
  entries_.clear();
  std::ifstream in(fs::path(Cp1250ToUtf8(fileName)), std::ios::binary);
  if (!in) return;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return;
  LoadFromText(text.str());
}

void TNameStrings::LoadFromText(std::string_view text) {
  entries_.clear();
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    // The key ends at the first "=", so the value may hold further "=" signs; lines without one
    // are skipped.
    std::string key(line.substr(0, equals));
    auto at = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const auto& entry, const std::string& k) { return KeyLess(entry.first, k); });
    // Entries stay sorted for binary search. A key equal to an earlier one, ignoring case, is
    // dropped: from "Ok=A" then "ok=B" only A is kept.
    if (at != entries_.end() && SameText(at->first, key)) continue;  // the first one counts
    entries_.emplace(at, std::move(key), std::string(line.substr(equals + 1)));
  }
}

bool TNameStrings::Find(std::string_view key, std::string& value) const {
  auto at = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const auto& entry, std::string_view k) { return KeyLess(entry.first, k); });
  if (at == entries_.end() || !SameText(at->first, key)) return false;
  value = at->second;
  return true;
}

std::string ResolveEscapes(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    // \n gives CRLF, \t a tab and \r an equals sign; any other escaped character stands for
    // itself, and a lone trailing backslash is kept.
    switch (const char c = value[++i]) {
      case 'n': out += "\r\n"; break;
      case 't': out += '\t'; break;
      case 'r': out += '='; break;
      default: out += c;
    }
  }
  return out;
}

void TMapper::Register(QObject* root, const std::string& prefix) {
  if (!root) return;
  for (const auto& [registered, ignored] : roots_)
    if (registered == root) return;
  roots_.emplace_back(root, prefix);
  // When a root is destroyed its entry goes, along with any whose pointer has already become null.
  connect(root, &QObject::destroyed, this, [this, root] {
    roots_.erase(std::remove_if(roots_.begin(), roots_.end(),
                                [root](const auto& entry) { return entry.first.isNull() || entry.first == root; }),
                 roots_.end());
  });
}

std::vector<QObject*> TMapper::Roots() const {
  std::vector<QObject*> roots;
  for (const auto& [root, prefix] : roots_)
    if (root) roots.push_back(root);
  return roots;
}

void TMapper::RemapAll() {
  // A copy: mapping registers nothing new, but a slot may destroy a root.
  const auto roots = roots_;
  for (const auto& [root, prefix] : roots)
    if (root) MapComponent(root, prefix, kTextProperties);
}

TMapper& Mapper() {
  if (!State().mapper) State().mapper = std::make_unique<TMapper>();
  return *State().mapper;
}

std::string LanguageCode(const QLocale& locale) {
  // The first two letters of the locale name, lowercased: "cs_CZ" gives "cs".
  return LowerCase(locale.name().left(2).toStdString());
}

void InitLocalization(const std::string& executable) {
  Mapper();
  State().folder = ExtractFilePath(executable) + "Lang/";
  SetLanguage(LanguageCode(QLocale::system()));
}

void SetLanguage(const std::string& code) {
  TState& state = State();
  // The same language again, ignoring case, does nothing: the table is not reloaded and nothing is
  // remapped.
  if (!state.file.empty() && SameText(ChangeFileExt(state.file, ""), code)) return;
  state.table.reset();
  state.file = FindFile(state.folder, code + ".lng");
  // Without a matching file the choice falls back to en.lng, even if that file is missing;
  // Translate then answers every default.
  if (state.file.empty()) state.file = "en.lng";
  Mapper().RemapAll();
}

const std::string& LanguageFile() { return State().file; }

std::string Translate(const std::string& key, const std::string& def) {
  TState& state = State();
  if (!state.table) {
    state.table.emplace();
    // The table is made even when loading fails, so a failed load is not retried until the next
    // SetLanguage.
    if (!state.file.empty()) state.table->LoadFromFile(state.folder + state.file);
  }
  std::string value;
  state.lastMissing = !state.table->Find(key, value);
  if (state.lastMissing) return def;
  return ResolveEscapes(value);
}

bool LastKeyMissing() { return State().lastMissing; }

namespace {

// Objects without a name only lead to the named ones below them.
void MapTree(QObject& object, const std::string& prefix, bool named, const std::vector<TPropEntry>& properties,
             const std::vector<QObject*>& registered) {
  if (named) MapProperties(object, prefix, properties);
  for (QObject* child : object.children()) {
    // Children registered as roots of their own are skipped; they are mapped under their own
    // prefix.
    if (std::find(registered.begin(), registered.end(), child) != registered.end()) continue;
    const std::string name = FromQt(child->objectName());
    // An unnamed child passes its parent's prefix down unchanged, so "Main", then an unnamed
    // layout, then "ok" gives "Main.ok".
    MapTree(*child, name.empty() ? prefix : prefix + "." + name, !name.empty(), properties, registered);
  }
}

}  // namespace

void MapComponent(QObject* component, const std::string& prefix, const std::vector<TPropEntry>& properties) {
  if (!component) return;
  std::vector<QObject*> registered;
  for (QObject* root : Mapper().Roots())
    if (root != component) registered.push_back(root);
  // The component itself is always mapped, named or not, then registered so later language changes
  // remap it.
  MapTree(*component, prefix, true, properties, registered);
  Mapper().Register(component, prefix);
}

}  // namespace pv
