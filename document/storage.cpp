// The document on disk: a ".pelmar" file is a RAR archive with the members
// "Main.ini" (key counters, the enumerations the numbers refer to, document
// parameters), "Main.dat" and "MainNotes.dat" (the two tables as packets).
// The packed file system unpacks it into a working directory on Open; Save
// (and Close) write the members and commit the file system, which packs
// them back into the archive.
#include <memory>

#include "document/pelmar.h"
#include "document/tablecopy.h"
#include "foundation/enums.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memtable.h"
#include "foundation/passwordhash.h"
#include "foundation/text.h"
#include "resources/rarfs.h"

namespace pv {
namespace {

const char kSettingsMember[] = "Main.ini";
const char kExtension[] = ".pelmar";
// Best compression: "-m5", and a solid archive when packed from scratch.
constexpr uint8_t kDocumentCompression = 3;
// No stored parameter value consists of this one byte.
const std::string kNoValue(1, '\x01');

struct EnumSlot {
  const char* key;         // key in section "Enums" and name of the field list
  const TEnum* TPelmar::*ref;
};
const EnumSlot kEnumSlots[] = {{"Category", &TPelmar::CategoryEnum},
                               {"Status", &TPelmar::StatusEnum},
                               {"Activity", &TPelmar::ActivityEnum},
                               {"Priority", &TPelmar::PriorityEnum}};

}  // namespace

// ---- Opening --------------------------------------------------------------------

// A read-only open keeps what could be read of an archive with damaged
// members (a read-write open of it fails, so Open falls back to reading);
// the damage is reported with the load problems.
TFileSystem* TPelmar::CreateFileSystem(int mode) {
  auto fs = std::make_unique<TRARFileSystem>(fileName_, password_, mode, true);
  fs->SetCompression(kDocumentCompression);
  if (!fs->DamageReport().empty()) loadProblems_ += Format("%s: %s\r\n", {fileName_, fs->DamageReport()});
  return fs.release();
}

bool TPelmar::Open(const std::string& fileName, bool createNew, bool readOnly) {
  Close();
  if (fileName.empty()) return false;
  const bool hasExtension = SameText(ExtractFileExt(fileName), kExtension);
  const std::string base = hasExtension ? fileName.substr(0, fileName.size() - (sizeof kExtension - 1)) : fileName;
  TFileSystem& os = OSFileSystem();
  // Absolute (the archiver runs elsewhere) and in the letter case of the
  // file that exists, so that what is found here is what gets opened.
  fileName_ = os.ExpandFileName(hasExtension ? fileName : fileName + kExtension);
  if (fileName_ == kInvalidFileName) {
    fileName_.clear();
    return false;
  }
  if (!createNew && !os.FileExists(base) && !os.FileExists(fileName_)) return false;

  readOnly_ = false;
  loadProblems_.clear();
  TFileSystem* fs = nullptr;
  // A project file whose document does not exist yet opens a new document
  // beside it: that is a creation, whatever the caller asked for.
  bool created = createNew || (!readOnly && !os.FileExists(fileName_));
  if (createNew) {
    fs = CreateFileSystem(fmCreate);
  } else if (readOnly) {
    fs = CreateFileSystem(fmOpenRead);
    readOnly_ = true;
  } else if (created) {
    try {
      fs = CreateFileSystem(fmCreate);
    } catch (const std::exception&) {
      // Not writable here: show it, read-only and empty.
      fs = CreateFileSystem(fmOpenRead);
      readOnly_ = true;
      created = false;
    }
  } else {
    try {
      fs = CreateFileSystem(fmOpenReadWrite);
    } catch (const EBadPassword&) {
      throw;
    } catch (const std::exception&) {
      // Locked by another instance or not writable: read it instead.
      fs = CreateFileSystem(fmOpenRead);
      readOnly_ = true;
    }
  }
  fileSystem_ = FileSystemRef(fs);
  settings_ = std::make_unique<TFileSysIniFile>(*fileSystem_, kSettingsMember);
  name_ = base;
  CreateTables();
  lastKey_[0] = settings_->ReadInteger("ID", "Main", 0);
  lastKey_[1] = settings_->ReadInteger("ID", "MainNotes", 0);
  // A document made here exists only once it is written: mark it changed so
  // that closing it writes the file.
  if (created) SetModified();
  return true;
}

// ---- Loading --------------------------------------------------------------------

void TPelmar::LoadData() {
  if (!main_ || !notes_) throw Exception("No document is open");
  LoadTable(*main_, "Main.dat", "Category=Category;Status=Status;Activity=Activity;Priority=Priority");
  LoadTable(*notes_, "MainNotes.dat", "");
  StartTracking();
}

// enumLists: for each enumeration its comma-separated field names, as
// "Category=a,b;Status=...".
void TPelmar::LoadTable(TDataSet& live, const std::string& member, const std::string& enumLists) {
  if (!live.Active()) live.Open();
  if (!fileSystem_ || !fileSystem_->FileExists(member)) return;  // a new document has no tables yet

  TMemTable stored;
  std::string damage;
  try {
    std::unique_ptr<TStream> stream = fileSystem_->OpenStream(member, fmOpenRead);
    stored.LoadFromStream(*stream);
  } catch (const std::exception& e) {
    // Keep what could be read; the caller learns it from LoadProblems.
    damage = e.what();
    if (!stored.Active()) stored.Open();
  }

  // The enumerations the stored numbers refer to; only those that differ
  // from the live ones need converting.
  std::vector<std::unique_ptr<TEnum>> storedEnums;
  std::vector<TFieldConversion> conversions(static_cast<size_t>(stored.FieldCount()));
  for (const EnumSlot& slot : kEnumSlots) {
    const TEnum* liveEnum = this->*slot.ref;
    const std::string text =
        settings_->ReadString("Enums", slot.key, liveEnum ? liveEnum->AsText() : std::string());
    std::unique_ptr<TEnum> storedEnum;
    try {
      storedEnum = std::make_unique<TEnum>(text);
    } catch (const EConvertError& e) {
      throw EConvertError(Format("%s: enumeration %s: %s", {std::string(kSettingsMember), slot.key, e.what()}));
    }
    if (liveEnum && SameText(storedEnum->AsText(), liveEnum->AsText())) continue;
    const std::string prefix = std::string(slot.key) + "=";
    std::string fields;
    for (size_t start = 0; start < enumLists.size();) {
      size_t end = enumLists.find(';', start);
      if (end == std::string::npos) end = enumLists.size();
      const std::string item = enumLists.substr(start, end - start);
      if (item.starts_with(prefix)) fields = item.substr(prefix.size());
      start = end + 1;
    }
    for (int i = 0; i < stored.FieldCount(); ++i) {
      TFieldConversion& c = conversions[static_cast<size_t>(i)];
      if (!c.stored && FieldInList(stored.Fields(i).FieldName(), fields)) c = {storedEnum.get(), liveEnum};
    }
    storedEnums.push_back(std::move(storedEnum));
  }

  try {
    CopyRecords(stored, live, conversions, [this](TDataSet& t) {
      if (OnAddRecord) OnAddRecord(t, true);
    });
  } catch (const std::exception& e) {
    if (damage.empty()) damage = e.what();
  }
  if (!damage.empty()) {
    loadProblems_ += Format("%s: %s (%d records read)\r\n", {member, damage, live.RecordCount()});
    readOnly_ = true;
  }
}

// ---- Closing ----------------------------------------------------------------------

void TPelmar::SaveMembers() {
  for (const EnumSlot& slot : kEnumSlots)
    if (const TEnum* e = this->*slot.ref) settings_->WriteString("Enums", slot.key, e->AsText());
  for (TDataSet* table : {main_.get(), notes_.get()}) {
    std::unique_ptr<TStream> stream = fileSystem_->OpenStream(table->Name() + ".dat", fmCreate);
    static_cast<TMemTable&>(*table).SaveToStream(*stream);
  }
  settings_->WriteInteger("ID", "Main", lastKey_[0]);
  settings_->WriteInteger("ID", "MainNotes", lastKey_[1]);
}

void TPelmar::Save() {
  if (!fileSystem_) throw Exception("No document is open");
  if (readOnly_) {
    throw Exception(Format("The document \"%s\" is open read-only: changes cannot be saved.", {fileName_}));
  }
  if (modified_ && loaded_) SaveMembers();
  if (settings_) settings_->UpdateFile();
  fileSystem_->Commit();
  modified_ = false;
}

void TPelmar::Close() {
  if (fileSystem_) {
    // Everything that can fail runs while the document is still whole, so
    // an error leaves it open with its data and the caller may try again.
    if (!readOnly_) {
      Save();
    } else if (modified_ && loaded_) {
      LogError(Format("The document \"%s\" was open read-only: its changes were not saved.", {fileName_}));
    }
  }
  FreeTables();
  ReleaseStorage();
  name_.clear();
  modified_ = false;
  loaded_ = false;
}

void TPelmar::ReleaseStorage() {
  settings_.reset();
  fileSystem_.Reset();
}

// ---- Password, parameters, log-on -------------------------------------------------

void TPelmar::SetPassword(const std::string& password) {
  if (password == password_) return;
  password_ = password;
  if (fileSystem_ && fileSystem_->SetCommitPassword(password)) SetModified();
}

std::string TPelmar::GetParam(const std::string& name, const std::string& def) {
  return settings_ ? settings_->ReadString("Params", name, def) : def;
}

void TPelmar::SetParam(const std::string& name, const std::string& value) {
  if (!settings_) return;
  if (settings_->ReadString("Params", name, kNoValue) != value) settings_->WriteString("Params", name, value);
}

std::string TPelmar::Logon(const std::string& userName, const std::string& password) {
  const std::string users = GetParam("Users", "");
  if (users.empty()) return "";
  for (const TNameValue& user : SplitPairs(users)) {
    if (!SameText(user.Name, userName)) continue;
    // The first entry of that name decides: a later one never lets in. The
    // hash is either stored form; this program only reads the list.
    // A browser sends the password with every page: a pair checked once is
    // kept while the stored hash stays (a check of today's form costs tens
    // of milliseconds).
    if (!user.HasValue) break;
    if (credentials_.Contains(user.Name, user.Value, password)) return std::string(user.Name);
    if (!CheckStoredPassword(user.Value, password)) break;
    credentials_.Add(user.Name, user.Value, password);
    return std::string(user.Name);
  }
  throw EBadPassword("");
}

}  // namespace pv
