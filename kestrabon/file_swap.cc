#include "file_swap.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "file.h"
#include "table_locks.h"

namespace kestrabon {

namespace {

// Table header bytes that name the companion files.
constexpr size_t kDbfVersion = 0;
constexpr size_t kDbfIndexFlag = 28;
constexpr size_t kDbfHeaderRead = 32;
constexpr uint8_t kVersionMemoBit = 0x80;     // 0x83, 0x8B: a memo file belongs to the table
constexpr uint8_t kVersionDbase4Memo = 0x08;  // 0x8B: dBASE IV memo file, which stores a name

// Stored table names.
constexpr uint64_t kMdxNameOffset = 4;
constexpr size_t kMdxNameSize = 16;
constexpr uint64_t kDbtNameOffset = 8;
constexpr size_t kDbtNameSize = 8;

constexpr std::string_view kJournalText =
    "Kestrabon is putting the converted table in place of the old one. Do not remove this file:\n"
    "the next start of Kestrabon completes the change.\n";

dbe::FileSystem* Fs() {
  return dbe::EngineFileSystem();
}

dbe::Status SyncFile(const std::string& path) {
  std::unique_ptr<dbe::File> file;
  DBE_RETURN_IF_ERROR(Fs()->Open(path, dbe::OpenMode::kReadWrite, &file));
  return file->Sync();
}

// Removes path; a file that is not there counts as removed.
dbe::Status RemoveIfPresent(const std::string& path) {
  if (!Fs()->FileExists(path)) return dbe::Status::OK();
  dbe::Status s = Fs()->Remove(path);
  if (s.IsNotFound()) return dbe::Status::OK();
  return s;
}

}  // namespace

dbe::Status RewriteStoredName(const std::string& path, bool is_index, const std::string& name) {
  const size_t size = is_index ? kMdxNameSize : kDbtNameSize;
  std::string bytes = name.substr(0, size);
  bytes.resize(size, '\0');
  std::unique_ptr<dbe::File> file;
  DBE_RETURN_IF_ERROR(Fs()->Open(path, dbe::OpenMode::kReadWrite, &file));
  uint64_t file_size = 0;
  DBE_RETURN_IF_ERROR(file->Size(&file_size));
  const uint64_t offset = is_index ? kMdxNameOffset : kDbtNameOffset;
  if (file_size < offset + size) return dbe::Status::Corrupt(path + ": header ends early");
  DBE_RETURN_IF_ERROR(
      file->Write(offset, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  return file->Sync();
}

FileSwap::FileSwap(std::string dir, std::string target, std::string source)
    : dir_(std::move(dir)), target_(std::move(target)), source_(std::move(source)) {}

std::string FileSwap::Path(const std::string& name) const {
  if (dir_.empty()) return name;
  return dir_ + "/" + name;
}

dbe::Status FileSwap::Claim() {
  for (const std::string& base : {target_, source_}) {
    const std::string path = Path(base + ".DBF");
    if (!Fs()->FileExists(path)) continue;
    std::unique_ptr<dbe::File> file;
    DBE_RETURN_IF_ERROR(Fs()->Open(path, dbe::OpenMode::kReadWrite, &file));
    // Every table open elsewhere holds a shared lock inside this range.
    DBE_RETURN_IF_ERROR(file->Lock(dbe::kLockWholeStart, dbe::kLockWholeLength, true));
    held_.push_back(std::move(file));
  }
  return dbe::Status::OK();
}

dbe::Status FileSwap::ReadShape(const std::string& base, TableShape* shape) const {
  std::unique_ptr<dbe::File> file;
  DBE_RETURN_IF_ERROR(Fs()->Open(Path(base + ".DBF"), dbe::OpenMode::kReadOnly, &file));
  uint8_t header[kDbfHeaderRead];
  DBE_RETURN_IF_ERROR(dbe::ReadExact(file.get(), 0, sizeof header, header));
  const uint8_t version = header[kDbfVersion];
  shape->has_index = header[kDbfIndexFlag] == 1;
  shape->has_memo = (version & kVersionMemoBit) != 0;
  shape->memo_named = shape->has_memo && (version & kVersionDbase4Memo) != 0;
  return dbe::Status::OK();
}

dbe::Status FileSwap::Prepare() {
  TableShape shape;
  DBE_RETURN_IF_ERROR(ReadShape(source_, &shape));
  if (shape.has_index) {
    DBE_RETURN_IF_ERROR(RewriteStoredName(Path(source_ + ".MDX"), true, target_));
  }
  if (shape.memo_named) {
    DBE_RETURN_IF_ERROR(RewriteStoredName(Path(source_ + ".DBT"), false, target_));
  } else if (shape.has_memo) {
    DBE_RETURN_IF_ERROR(SyncFile(Path(source_ + ".DBT")));
  }
  DBE_RETURN_IF_ERROR(SyncFile(Path(source_ + ".DBF")));

  // The journal must be durable before the first rename, or a crash after the rename could leave
  // a replaced table that nothing recognises as half-swapped.
  {
    std::unique_ptr<dbe::File> journal;
    DBE_RETURN_IF_ERROR(Fs()->Open(JournalPath(), dbe::OpenMode::kCreate, &journal));
    dbe::Status s = journal->Write(0, reinterpret_cast<const uint8_t*>(kJournalText.data()),
                                   kJournalText.size());
    if (s.ok()) s = journal->Sync();
    if (!s.ok()) {
      journal.reset();
      (void)Fs()->Remove(JournalPath());
      return s;
    }
  }
  dbe::Status s = Fs()->SyncDir(dir_);
  if (!s.ok()) (void)Fs()->Remove(JournalPath());
  return s;
}

SwapOutcome FileSwap::Replace() {
  TableShape shape;
  dbe::Status s = ReadShape(source_, &shape);
  if (s.ok()) s = Fs()->Rename(Path(source_ + ".DBF"), Path(target_ + ".DBF"));
  if (!s.ok()) {
    Finish();
    return SwapOutcome::kNotReplaced;
  }
  // The table's rename must be durable before any companion file follows it: a companion that
  // reached the disk first would sit beside the old table.
  if (!Fs()->SyncDir(dir_).ok()) {
    return shape.has_index ? SwapOutcome::kIndexNotReplaced : SwapOutcome::kNotCompleted;
  }
  return MoveCompanions(shape);
}

SwapOutcome FileSwap::MoveCompanions(const TableShape& shape) {
  const std::string source_index = Path(source_ + ".MDX");
  const std::string target_index = Path(target_ + ".MDX");
  if (shape.has_index) {
    if (Fs()->FileExists(source_index) && !Fs()->Rename(source_index, target_index).ok()) {
      return SwapOutcome::kIndexNotReplaced;
    }
  } else if (!RemoveIfPresent(target_index).ok()) {
    return SwapOutcome::kNotCompleted;
  }

  const std::string source_memo = Path(source_ + ".DBT");
  const std::string target_memo = Path(target_ + ".DBT");
  if (shape.has_memo) {
    if (Fs()->FileExists(source_memo) && !Fs()->Rename(source_memo, target_memo).ok()) {
      return SwapOutcome::kNotCompleted;
    }
  } else if (!RemoveIfPresent(target_memo).ok()) {
    return SwapOutcome::kNotCompleted;
  }
  if (!Fs()->SyncDir(dir_).ok()) return SwapOutcome::kNotCompleted;
  return SwapOutcome::kDone;
}

bool FileSwap::Interrupted() {
  if (!Fs()->FileExists(JournalPath())) return false;
  if (Fs()->FileExists(Path(source_ + ".DBF"))) {
    // Stopped before the table's rename: the old table is whole and a new run converts again.
    Finish();
    return false;
  }
  return true;
}

SwapOutcome FileSwap::Outstanding() const {
  return Fs()->FileExists(Path(source_ + ".MDX")) ? SwapOutcome::kIndexNotReplaced
                                                  : SwapOutcome::kNotCompleted;
}

SwapOutcome FileSwap::Resume() {
  // The converted table has taken the target's name; its header says which companions follow.
  TableShape shape;
  if (!ReadShape(target_, &shape).ok()) return SwapOutcome::kNotCompleted;
  return MoveCompanions(shape);
}

void FileSwap::Finish() {
  (void)RemoveIfPresent(JournalPath());
}

}  // namespace kestrabon
