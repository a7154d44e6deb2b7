// Interface texts in other languages: the texts of windows and their parts
// (captions, hints, titles, file dialog filters) replaced from a language
// file in the folder "Lang/" beside the executable.
//
// A language file ("cs.lng", "en.lng", code page 1250) holds one entry per
// line, key=value, the key being the text before the first "=". Keys are
// paths of objects: the prefix a root was registered with, then the
// object names of its named descendants, then the property name, joined
// with "." ("MainForm.actOpen.text"). In values a backslash starts an
// escape: "\n" is CR LF, "\t" a tab, "\r" an equals sign, a backslash
// before any other character that character (a backslash at the very end
// stays). Keys compare without regard to case; of two equal keys the first
// one counts.
//
// The properties are Qt properties, named as Qt names them. The texts that
// RemapAll translates (kTextProperties) stand for the design's four:
//   Hint    -> "toolTip"      (widgets, actions)
//   Caption -> "text"         (actions, buttons, labels) and
//              "title"        (menus, group boxes)
//   Title   -> "windowTitle"  (windows, dialogs)
//   Filter  -> "filter"       (a dynamic QString property that the
//                              program's file dialogs read their filter from)
// A text property is translated only where the object has it as a QString
// property (declared or dynamic); a picture property (TPropKind::Picture,
// such as "icon" or "pixmap") only where it is a QIcon or QPixmap property,
// from the file "<key>.bmp" in the language folder (a missing or unreadable
// file changes nothing).
//
// In a Qt object tree helper objects without a name (layouts, a menu bar's
// inner widgets) stand between named ones; such an object adds nothing to
// the key, and the named objects below it are reached through it.
//
// Nothing is registered and no file is read until a program registers a
// window (MapComponent or Mapper().Register). A missing language folder or
// file leaves every text as it is; an unreadable file counts as empty.
// Main thread only; text is code page 1250, converted at the Qt edge.
#pragma once

#include <QObject>
#include <QPointer>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QLocale;

namespace pv {

enum class TPropKind { Text, Picture };

struct TPropEntry {
  std::string Name;  // a Qt property name
  TPropKind Kind = TPropKind::Text;
};

// The properties RemapAll translates on every registered root.
extern const std::vector<TPropEntry> kTextProperties;

// The entries of one language file.
class TNameStrings {
 public:
  // Reads the file (code page 1250 name); a missing or unreadable file
  // leaves the table empty.
  void LoadFromFile(const std::string& fileName);
  void LoadFromText(std::string_view text);
  // The raw value of the key (escapes unresolved); false when it is missing.
  bool Find(std::string_view key, std::string& value) const;
  int Count() const { return static_cast<int>(entries_.size()); }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;  // sorted, keys unique
};

// A value with its escapes resolved.
std::string ResolveEscapes(std::string_view value);

// The registered roots with their key prefixes; a root leaves the list when
// it is destroyed.
class TMapper : public QObject {
 public:
  // Registers the root once (a second call changes nothing).
  void Register(QObject* root, const std::string& prefix);
  // Translates every registered root again (with kTextProperties).
  void RemapAll();
  int Count() const { return static_cast<int>(roots_.size()); }
  std::vector<QObject*> Roots() const;

 private:
  std::vector<std::pair<QPointer<QObject>, std::string>> roots_;
};

// Prepares the unit for the program at `executable` (code page 1250 path):
// the language folder beside it and the language of the system's locale.
void InitLocalization(const std::string& executable);
// The two-letter code of a locale's language ("cs" for Czech).
std::string LanguageCode(const QLocale& locale);
// Chooses the file "<code>.lng" (any letter case), "en.lng" when there is
// none; nothing happens when the code names the current file already.
// Translates the registered roots again.
void SetLanguage(const std::string& code);
// The language file in use ("cs.lng"), "" before the first SetLanguage.
const std::string& LanguageFile();
// The key's text, escapes resolved; `def` when the key is missing.
std::string Translate(const std::string& key, const std::string& def = "");
// Whether the last Translate found no such key.
bool LastKeyMissing();
// Translates the object tree below `component` (keys beginning with
// prefix) and registers it with the mapper.
void MapComponent(QObject* component, const std::string& prefix, const std::vector<TPropEntry>& properties);
// The mapper of the program; exists after InitLocalization.
TMapper& Mapper();

}  // namespace pv
