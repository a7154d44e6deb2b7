/*
 * Implements the ini-file stores. IniSections keeps an ordered list of named sections, each
 * holding raw lines, and parses them from text or prints them back. TCustomIniFile builds typed
 * reads and writes (integers, booleans, dates, floats, enum names) on top of ReadString and
 * WriteString. TMemIniFile keeps the sections in memory and writes them out only when UpdateFile
 * is called. TFileSysIniFile does the same through a file system it holds a reference on, saving
 * on destruction when modified. TIniFile re-reads the operating-system file whenever its
 * modification time or size changed, and rewrites it atomically after every change.
 */
#include "foundation/inifiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/enums.h"
#include "foundation/errors.h"
#include "foundation/filesystem.h"
#include "foundation/text.h"

namespace pv {

// ---- IniSections ------------------------------------------------------------

std::string_view IniSections::KeyOf(std::string_view line) {
  // Everything before the first "=", so "a=b=c" gives "a"; a line without "=" gives an empty view.
  const size_t eq = line.find('=');
  return eq == std::string_view::npos ? std::string_view() : line.substr(0, eq);
}

// The first section whose name matches by SameText wins.
IniSections::Section* IniSections::FindSection(std::string_view name) {
  for (Section& s : sections_)
    if (SameText(s.name, name)) return &s;
  return nullptr;
}

// Shares the search code with the non-const overload, which changes nothing.
const IniSections::Section* IniSections::FindSection(std::string_view name) const {
  return const_cast<IniSections*>(this)->FindSection(name);
}

// Replaces all sections. Blank lines and lines starting with ";" are dropped, so Text never writes
// them back. Lines before the first header are dropped too. A header naming an existing section
// appends to that section, so duplicate headers merge into one.
void IniSections::Parse(std::string_view text) {
  sections_.clear();
  Section* current = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end;
    // CRLF counts as one line end; a lone CR or a lone LF also ends a line.
    if (pos < text.size() && text[pos] == '\r') ++pos;
    if (pos < text.size() && text[pos] == '\n') ++pos;

    if (line.empty() || line[0] == ';') continue;
    // The brackets must be the line's first and last characters, since nothing is trimmed: " [a]"
    // is kept as a plain line. "[]" names an empty section.
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      const std::string_view name = line.substr(1, line.size() - 2);
      current = FindSection(name);
      if (!current) current = &sections_.emplace_back(Section{std::string(name), {}});
      continue;
    }
    if (current) current->lines.emplace_back(line);
  }
}

// Each section is printed as its header, its lines and a blank line, all ending in CRLF, so
// Parse(Text()) gives back the same sections.
std::string IniSections::Text() const {
  std::string out;
  for (const Section& s : sections_) {
    out += '[';
    out += s.name;
    out += "]\r\n";
    for (const std::string& line : s.lines) {
      out += line;
      out += "\r\n";
    }
    out += "\r\n";
  }
  return out;
}

// Returns the whole "key=value" line of the first matching key; callers take the part after the
// first "=".
const std::string* IniSections::Find(std::string_view section, std::string_view key) const {
  const Section* s = FindSection(section);
  if (!s) return nullptr;
  for (const std::string& line : s->lines) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos && SameText(std::string_view(line).substr(0, eq), key)) return &line;
  }
  return nullptr;
}

// Replaces the first line with a matching key, writing the key as given here, and leaves later
// lines with the same key alone. Otherwise the line is appended, and a missing section is created
// at the end.
void IniSections::Write(std::string_view section, std::string_view key, std::string_view value) {
  Section* s = FindSection(section);
  if (!s) s = &sections_.emplace_back(Section{std::string(section), {}});
  std::string line = std::string(key) + "=" + std::string(value);
  for (std::string& existing : s->lines) {
    const size_t eq = existing.find('=');
    if (eq != std::string::npos && SameText(std::string_view(existing).substr(0, eq), key)) {
      existing = std::move(line);
      return;
    }
  }
  s->lines.push_back(std::move(line));
}

// Removes only the first matching line; true when one was removed.
bool IniSections::DeleteKey(std::string_view section, std::string_view key) {
  Section* s = FindSection(section);
  if (!s) return false;
  for (auto it = s->lines.begin(); it != s->lines.end(); ++it) {
    const size_t eq = it->find('=');
    if (eq != std::string::npos && SameText(std::string_view(*it).substr(0, eq), key)) {
      s->lines.erase(it);
      return true;
    }
  }
  return false;
}

bool IniSections::EraseSection(std::string_view section) {
  for (auto it = sections_.begin(); it != sections_.end(); ++it) {
    if (SameText(it->name, section)) {
      sections_.erase(it);
      return true;
    }
  }
  return false;
}

// Reports whether anything was removed, so callers mark the store modified only on a real change.
bool IniSections::Clear() {
  const bool had = !sections_.empty();
  sections_.clear();
  return had;
}

// Lines without "=" are skipped; duplicate keys appear once per line.
std::vector<std::string> IniSections::Keys(std::string_view section) const {
  std::vector<std::string> keys;
  if (const Section* s = FindSection(section))
    for (const std::string& line : s->lines)
      if (line.find('=') != std::string::npos) keys.emplace_back(KeyOf(line));
  return keys;
}

std::vector<std::string> IniSections::Names() const {
  std::vector<std::string> names;
  for (const Section& s : sections_) names.push_back(s.name);
  return names;
}

// A copy of the raw lines, including lines without "=".
std::vector<std::string> IniSections::Lines(std::string_view section) const {
  const Section* s = FindSection(section);
  return s ? s->lines : std::vector<std::string>{};
}

// ---- TCustomIniFile ---------------------------------------------------------

namespace {
// Marks "no value came back": no stored value consists of this one byte.
const std::string kNoValue(1, '\x01');
}  // namespace

// Goes through ReadSections, so each store uses its own listing (TIniFile re-reads the file
// first).
bool TCustomIniFile::SectionExists(std::string_view section) {
  for (const std::string& name : ReadSections())
    if (SameText(name, section)) return true;
  return false;
}

bool TCustomIniFile::ValueExists(std::string_view section, std::string_view key) {
  for (const std::string& k : ReadSection(section))
    if (SameText(k, key)) return true;
  return false;
}

// "0x1F" is rewritten as "$1F" before StrToIntDef. The size check leaves a bare "0x" untouched.
int32_t TCustomIniFile::ReadInteger(std::string_view section, std::string_view key, int32_t def) {
  std::string value = ReadString(section, key, "");
  if (value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) value.replace(0, 2, "$");
  return StrToIntDef(value, def);
}

void TCustomIniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}

// Any non-zero integer reads as true; the default passes through ReadInteger as 1 or 0.
bool TCustomIniFile::ReadBool(std::string_view section, std::string_view key, bool def) {
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TCustomIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

namespace {
// An empty text or a conversion error gives def. A time alone is given the date 30.12.1899 so
// StrToDateTime sees a full date-time.
TDateTime ParseOr(const std::string& text, TDateTime def, bool timeOnly) {
  if (text.empty()) return def;
  try {
    return timeOnly ? StrToDateTime("30.12.1899 " + text) : StrToDateTime(text);
  } catch (const EConvertError&) {
    return def;
  }
}
}  // namespace

TDateTime TCustomIniFile::ReadDate(std::string_view section, std::string_view key, TDateTime def) {
  return ParseOr(ReadString(section, key, ""), def, false);
}
TDateTime TCustomIniFile::ReadTime(std::string_view section, std::string_view key, TDateTime def) {
  return ParseOr(ReadString(section, key, ""), def, true);
}
TDateTime TCustomIniFile::ReadDateTime(std::string_view section, std::string_view key, TDateTime def) {
  return ParseOr(ReadString(section, key, ""), def, false);
}
// Day-month-year order, the same order ParseOr uses for its date prefix.
void TCustomIniFile::WriteDate(std::string_view section, std::string_view key, TDateTime value) {
  WriteString(section, key, FormatDateTime("d.m.yyyy", value));
}
void TCustomIniFile::WriteTime(std::string_view section, std::string_view key, TDateTime value) {
  WriteString(section, key, FormatDateTime("hh:nn:ss", value));
}
void TCustomIniFile::WriteDateTime(std::string_view section, std::string_view key, TDateTime value) {
  WriteString(section, key, FormatDateTime("d.m.yyyy hh:nn:ss", value));
}

// Decimal numbers are written with "." and read with "." (or a lone ","),
// whatever the process locale says: the files travel between machines and
// Qt switches the locale's numeric conventions once it runs.
double TCustomIniFile::ReadFloat(std::string_view section, std::string_view key, double def) {
  std::string text = ReadString(section, key, "");
  if (text.empty()) return def;
  // The comma is swapped only when no "." is present. So "1,5" reads as 1.5, while "1,000.5" and
  // "1,2,3" fail and give def.
  if (text.find('.') == std::string::npos) {
    const size_t comma = text.find(',');
    if (comma != std::string::npos) text[comma] = '.';
  }
  const char* begin = text.data();
  const char* end = begin + text.size();
  // from_chars does not accept a leading "+", so it is skipped; a lone "+" leaves nothing and
  // gives def. Trailing characters (spaces included) also give def.
  if (*begin == '+') ++begin;
  double value = 0;
  const auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc() || ptr != end || begin == end) return def;
  return value;
}

void TCustomIniFile::WriteFloat(std::string_view section, std::string_view key, double value) {
  char buf[64];
  // Up to 15 significant digits: 0.1 is written "0.1" and 1e20 "1e+20", and ReadFloat parses both
  // back.
  const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
  WriteString(section, key, ec == std::errc() ? std::string_view(buf, static_cast<size_t>(ptr - buf)) : "0");
}

// ---- TMemIniFile (in-memory part) -------------------------------------------

std::string TMemIniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) {
  const std::string* line = sections_.Find(section, key);
  // Everything after the first "=", so "a=b=c" reads as "b=c".
  return line ? line->substr(line->find('=') + 1) : std::string(def);
}

// Marks the store modified on every write, even when the value is unchanged.
void TMemIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  sections_.Write(section, key, value);
  modified_ = true;
}

std::vector<std::string> TMemIniFile::ReadSection(std::string_view section) { return sections_.Keys(section); }
std::vector<std::string> TMemIniFile::ReadSections() { return sections_.Names(); }
std::vector<std::string> TMemIniFile::ReadSectionValues(std::string_view section) {
  return sections_.Lines(section);
}

void TMemIniFile::EraseSection(std::string_view section) {
  if (sections_.EraseSection(section)) modified_ = true;
}

void TMemIniFile::DeleteKey(std::string_view section, std::string_view key) {
  if (sections_.DeleteKey(section, key)) modified_ = true;
}

void TMemIniFile::Clear() {
  if (sections_.Clear()) modified_ = true;
}

// Replaces every section and marks the store modified.
void TMemIniFile::SetText(std::string_view text) {
  sections_.Parse(text);
  modified_ = true;
}

// ---- TMemIniFile and TFileSysIniFile (file part) ------------------------------

namespace {
// Reads from the stream's position to its end. OpenStream raises EFOpenError when the file cannot
// be opened, so callers check FileExists first.
std::string ReadWholeFile(TFileSystem& fs, const std::string& name, int mode) {
  std::unique_ptr<TStream> stream = fs.OpenStream(name, mode);
  return stream->ReadRest();
}

// fmCreate creates or truncates the file under the exclusive lock described in filestream.h.
void WriteWholeFile(TFileSystem& fs, const std::string& name, std::string_view text) {
  std::unique_ptr<TStream> stream = fs.OpenStream(name, fmCreate);
  stream->WriteString(text);
}
}  // namespace

// Loads only when the file exists in the default file system. The read takes a shared lock
// (fmShareDenyWrite), and an open error propagates out of the constructor.
TMemIniFile::TMemIniFile(std::string fileName) : TCustomIniFile(std::move(fileName)) {
  if (!FileName().empty() && DefaultFileSystem().FileExists(FileName()))
    sections_.Parse(ReadWholeFile(DefaultFileSystem(), FileName(), fmOpenRead | fmShareDenyWrite));
}

// Writes the whole text whether or not anything changed.
void TMemIniFile::UpdateFile() { WriteWholeFile(DefaultFileSystem(), FileName(), GetText()); }

// NoLoad keeps the base constructor from loading through the default file system. The reference
// taken here is dropped in the destructor.
TFileSysIniFile::TFileSysIniFile(TFileSystem& fileSystem, std::string fileName)
    : TMemIniFile(std::move(fileName), NoLoad{}), fileSystem_(fileSystem) {
  fileSystem_.AddRef();
  try {
    if (fileSystem_.FileExists(FileName()))
      Sections().Parse(ReadWholeFile(fileSystem_, FileName(), fmOpenReadWrite));
  } catch (const std::exception&) {
    Sections().Clear();  // an unreadable member counts as an empty one
  }
  // Starts unmodified, so the destructor writes only after a real change.
  SetModified(false);
}

// Saves before releasing, so the file system is still alive while the file is written; failures
// are swallowed.
TFileSysIniFile::~TFileSysIniFile() {
  try {
    UpdateFile();
  } catch (const std::exception&) {
    // Callers that care save with UpdateFile before destroying the store.
  }
  try {
    fileSystem_.Release();
  } catch (const std::exception&) {
    // Releasing the last reference packs an archive; its owner reports that.
  }
}

// Modified is cleared only after the write returns, so a write that raises leaves the store
// modified for another try.
void TFileSysIniFile::UpdateFile() {
  if (!Modified()) return;
  WriteWholeFile(fileSystem_, FileName(), GetText());
  SetModified(false);
}

// ---- TIniFile -----------------------------------------------------------------

namespace {

[[noreturn]] void UnableToWrite(const std::string& fileName) {
  throw Exception(Format("Unable to write to %s", {fileName}));
}

// Writes text to path through a temporary file in the same folder, flushed
// before it replaces the old file.
bool WriteFileAtomically(const std::string& path, std::string_view text) {
  // mkstemp replaces the trailing XXXXXX and creates a unique file beside the target, so the final
  // rename stays within one directory.
  std::string tmp = path + ".XXXXXX";
  const int fd = mkstemp(tmp.data());
  if (fd < 0) return false;
  bool ok = true;
  // Retries after EINTR. A zero-byte write counts as failure, so the loop cannot spin forever.
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  struct stat old {};
  // Keeps the permission bits of the file being replaced; a new file gets 0644.
  if (ok && ::stat(path.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);
  else if (ok) ::fchmod(fd, 0644);
  // fsync before rename, so the new content is on disk before it takes the old name. The
  // descriptor is closed even after an earlier failure.
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
  // On any failure the temporary file is removed and the old file is left as it was.
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace

TIniFile::TIniFile(std::string fileName) : TCustomIniFile(std::move(fileName)) { Refresh(); }

// A missing file empties the sections and resets the stamps, so a file that reappears is read. A
// file that exists but cannot be opened parses as empty, yet its stamps are still recorded.
void TIniFile::Refresh() {
  const std::string path = Cp1250ToUtf8(FileName());
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    sections_.Clear();
    seenMtimeNs_ = seenSize_ = -1;
    return;
  }
  // Nanoseconds since the epoch: 5 s and 250 ns give 5000000250.
  const int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  // Same time and same size means the file is taken as unchanged and is not read.
  if (mtime == seenMtimeNs_ && st.st_size == seenSize_) return;
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  sections_.Parse(text);
  seenMtimeNs_ = mtime;
  seenSize_ = st.st_size;
}

// On failure the stamps are reset before raising, so the next call reloads the disk and the
// unsaved change is lost. On success Refresh reloads the file just written and records its stamps.
void TIniFile::Save() {
  if (!WriteFileAtomically(Cp1250ToUtf8(FileName()), sections_.Text())) {
    seenMtimeNs_ = seenSize_ = -1;  // re-read: memory no longer matches the disk
    UnableToWrite(FileName());
  }
  seenMtimeNs_ = seenSize_ = -1;
  Refresh();
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) {
  Refresh();
  const std::string* line = sections_.Find(section, key);
  if (!line) return std::string(def);
  // Returns at most 2047 characters of the value.
  return line->substr(line->find('=') + 1, 2047);
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  // Reloads first, so changes made to the file since the last read survive; each write then
  // rewrites the whole file.
  Refresh();
  sections_.Write(section, key, value);
  Save();
}

std::vector<std::string> TIniFile::ReadSection(std::string_view section) {
  Refresh();
  return sections_.Keys(section);
}

std::vector<std::string> TIniFile::ReadSections() {
  Refresh();
  return sections_.Names();
}

std::vector<std::string> TIniFile::ReadSectionValues(std::string_view section) {
  Refresh();
  return sections_.Lines(section);
}

void TIniFile::EraseSection(std::string_view section) {
  Refresh();
  // Saves only when a section was actually removed.
  if (sections_.EraseSection(section)) Save();
}

void TIniFile::DeleteKey(std::string_view section, std::string_view key) {
  Refresh();
  if (sections_.DeleteKey(section, key)) Save();
}

// ---- enumerated values --------------------------------------------------------

int32_t ReadEnum(TCustomIniFile& settings, std::string_view section, std::string_view key, const TEnum& e,
                 int32_t def) {
  // kNoValue tells a missing key from a stored empty value. Only a missing key gives def; an empty
  // value goes to ValueOf.
  const std::string value = settings.ReadString(section, key, kNoValue);
  return value == kNoValue ? def : e.ValueOf(value, def);
}

void WriteEnum(TCustomIniFile& settings, std::string_view section, std::string_view key, const TEnum& e,
               int32_t value) {
  // A value with no name is written as an empty string, which ReadEnum then passes to ValueOf.
  settings.WriteString(section, key, e.NameOf(value, ""));
}

}  // namespace pv
