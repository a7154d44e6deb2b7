// Settings in INI text (code page 1250, CR LF line ends):
//   [Section]
//   Key=Value
// Section and key names compare case-insensitively; keys and values are not
// trimmed. Three stores share one interface:
//  - TIniFile: a program's own settings file; every write reaches the disk
//    at once, atomically (a crash leaves the old or the new file, never half).
//  - TMemIniFile: the whole text in memory, with a Modified flag.
//  - TFileSysIniFile: a TMemIniFile loaded from and saved to a file of any
//    TFileSystem (a document's "Main.ini"); saved only when modified.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/datetime.h"

namespace pv {

class TEnum;
class TFileSystem;

// Sections in order, each with its entry lines in order.
class IniSections {
 public:
  // Replaces everything with the parsed text. Empty lines, lines starting
  // with ";" and lines before the first section header are dropped.
  void Parse(std::string_view text);
  // Each section as its header line, its lines and one empty line (CR LF).
  std::string Text() const;

  // nullptr when the key or section is missing.
  const std::string* Find(std::string_view section, std::string_view key) const;
  void Write(std::string_view section, std::string_view key, std::string_view value);
  bool DeleteKey(std::string_view section, std::string_view key);
  bool EraseSection(std::string_view section);
  bool Clear();
  std::vector<std::string> Keys(std::string_view section) const;
  std::vector<std::string> Names() const;
  std::vector<std::string> Lines(std::string_view section) const;

 private:
  struct Section {
    std::string name;
    std::vector<std::string> lines;  // "key=value"
  };
  Section* FindSection(std::string_view name);
  const Section* FindSection(std::string_view name) const;
  static std::string_view KeyOf(std::string_view line);

  std::vector<Section> sections_;
};

class TCustomIniFile {
 public:
  explicit TCustomIniFile(std::string fileName) : fileName_(std::move(fileName)) {}
  virtual ~TCustomIniFile() = default;
  TCustomIniFile(const TCustomIniFile&) = delete;
  TCustomIniFile& operator=(const TCustomIniFile&) = delete;

  const std::string& FileName() const { return fileName_; }

  virtual std::string ReadString(std::string_view section, std::string_view key, std::string_view def) = 0;
  virtual void WriteString(std::string_view section, std::string_view key, std::string_view value) = 0;
  virtual std::vector<std::string> ReadSection(std::string_view section) = 0;
  virtual std::vector<std::string> ReadSections() = 0;
  virtual std::vector<std::string> ReadSectionValues(std::string_view section) = 0;
  virtual void EraseSection(std::string_view section) = 0;
  virtual void DeleteKey(std::string_view section, std::string_view key) = 0;
  virtual void UpdateFile() = 0;

  bool SectionExists(std::string_view section);
  bool ValueExists(std::string_view section, std::string_view key);
  // "0x"/"0X" introduces a hexadecimal value; anything unreadable gives def.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def);
  void WriteInteger(std::string_view section, std::string_view key, int32_t value);
  bool ReadBool(std::string_view section, std::string_view key, bool def);
  void WriteBool(std::string_view section, std::string_view key, bool value);
  // Dates as "d.m.yyyy", times as "hh:nn:ss", both as "d.m.yyyy hh:nn:ss";
  // an unreadable value gives def.
  TDateTime ReadDate(std::string_view section, std::string_view key, TDateTime def);
  TDateTime ReadTime(std::string_view section, std::string_view key, TDateTime def);
  TDateTime ReadDateTime(std::string_view section, std::string_view key, TDateTime def);
  void WriteDate(std::string_view section, std::string_view key, TDateTime value);
  void WriteTime(std::string_view section, std::string_view key, TDateTime value);
  void WriteDateTime(std::string_view section, std::string_view key, TDateTime value);
  // Always "." as the decimal separator; reading also accepts ",".
  double ReadFloat(std::string_view section, std::string_view key, double def);
  void WriteFloat(std::string_view section, std::string_view key, double value);

 private:
  std::string fileName_;
};

class TMemIniFile : public TCustomIniFile {
 public:
  // Loads the file through the default file system when the name is not
  // empty and the file exists; otherwise starts empty.
  explicit TMemIniFile(std::string fileName);

  std::string ReadString(std::string_view section, std::string_view key, std::string_view def) override;
  void WriteString(std::string_view section, std::string_view key, std::string_view value) override;
  std::vector<std::string> ReadSection(std::string_view section) override;
  std::vector<std::string> ReadSections() override;
  std::vector<std::string> ReadSectionValues(std::string_view section) override;
  void EraseSection(std::string_view section) override;
  void DeleteKey(std::string_view section, std::string_view key) override;
  // Writes the whole text to FileName through the default file system,
  // modified or not.
  void UpdateFile() override;

  void Clear();
  std::string GetText() const { return sections_.Text(); }
  void SetText(std::string_view text);
  bool Modified() const { return modified_; }
  void SetModified(bool value) { modified_ = value; }

 protected:
  struct NoLoad {};
  TMemIniFile(std::string fileName, NoLoad) : TCustomIniFile(std::move(fileName)) {}
  IniSections& Sections() { return sections_; }

 private:
  IniSections sections_;
  bool modified_ = false;
};

class TFileSysIniFile : public TMemIniFile {
 public:
  // Takes a reference on fileSystem and loads the file from it when it
  // exists; a file that cannot be read leaves the store empty.
  TFileSysIniFile(TFileSystem& fileSystem, std::string fileName);
  // Saves when modified (errors are swallowed here: call UpdateFile first to
  // see them), then releases the file system.
  ~TFileSysIniFile() override;
  // Only when modified: writes the whole text (mode create); then clears
  // Modified. Raises when the file cannot be written.
  void UpdateFile() override;

  TFileSystem& FileSystem() { return fileSystem_; }

 private:
  TFileSystem& fileSystem_;
};

// The program's own settings file. Reads see the file as it is on disk now;
// every change is written at once, atomically (temporary file and rename).
class TIniFile : public TCustomIniFile {
 public:
  explicit TIniFile(std::string fileName);

  // A read value is cut to 2047 bytes.
  std::string ReadString(std::string_view section, std::string_view key, std::string_view def) override;
  // A failed write raises "Unable to write to <file>".
  void WriteString(std::string_view section, std::string_view key, std::string_view value) override;
  std::vector<std::string> ReadSection(std::string_view section) override;
  std::vector<std::string> ReadSections() override;
  std::vector<std::string> ReadSectionValues(std::string_view section) override;
  void EraseSection(std::string_view section) override;
  void DeleteKey(std::string_view section, std::string_view key) override;
  // Everything is on disk already.
  void UpdateFile() override {}

 private:
  // Re-reads the file when it changed on disk since the last look.
  void Refresh();
  void Save();

  IniSections sections_;
  int64_t seenMtimeNs_ = -1;
  int64_t seenSize_ = -1;
};

// Stores an enumerated value by its code name.
int32_t ReadEnum(TCustomIniFile& settings, std::string_view section, std::string_view key, const TEnum& e,
                 int32_t def);
void WriteEnum(TCustomIniFile& settings, std::string_view section, std::string_view key, const TEnum& e,
               int32_t value);

}  // namespace pv
