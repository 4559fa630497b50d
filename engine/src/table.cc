#include "table.h"

#include <cstring>
#include <ctime>

#include "coding.h"
#include "field_value.h"

namespace dbe {

namespace {

bool HasLower(std::string_view s) {
  for (char c : s) {
    if (c >= 'a' && c <= 'z') return true;
  }
  return false;
}

// Position of the extension's dot in path, or npos when the file name has none.
size_t ExtensionDot(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return std::string::npos;
  }
  return dot;
}

std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return r;
}

std::string BaseOf(const std::string& path) {
  size_t dot = ExtensionDot(path);
  return dot == std::string::npos ? path : path.substr(0, dot);
}

// Opens the first of two spellings of a companion file that exists.
Status FindCompanion(FileSystem* fs, const std::string& path, std::string_view ext_upper,
                     std::string* found) {
  std::string first = CompanionPath(path, ext_upper);
  std::string base = BaseOf(path);
  std::string upper = base + "." + std::string(ext_upper);
  std::string lower = base + "." + Lower(ext_upper);
  for (const std::string& p : {first, upper, lower}) {
    if (fs->FileExists(p)) {
      *found = p;
      return Status::OK();
    }
  }
  return Status::NotFound(first + ": no such file");
}

// Records that fit in a file of size bytes after the header.
uint64_t RecordsThatFit(uint64_t size, const DbfHeader& h) {
  if (size < h.header_length) return 0;
  return (size - h.header_length) / h.record_length;
}

// The count to use for a header count and the records the file holds. A count one ahead of the
// records on disk is left by writers interrupted between raising the count and writing the
// record; the records that are there are read. Records past the count (a writer interrupted
// before it raised the count) are ignored, and so is a missing 0x1A end marker (jdbf, infused
// dbase_31). A count further off is damage.
Status EffectiveCount(uint32_t header_count, uint64_t fit, uint32_t* count) {
  if (header_count <= fit) {
    *count = header_count;
    return Status::OK();
  }
  if (header_count - fit <= 1) {
    *count = static_cast<uint32_t>(fit);
    return Status::OK();
  }
  return Status::Corrupt("header counts more records than the file holds");
}

}  // namespace

std::string CompanionPath(const std::string& path, std::string_view ext_upper) {
  size_t dot = ExtensionDot(path);
  if (dot == std::string::npos) return path + "." + std::string(ext_upper);
  std::string ext = path.substr(dot + 1);
  return path.substr(0, dot + 1) + (HasLower(ext) ? Lower(ext_upper) : std::string(ext_upper));
}

// The table's records as the index reads them for a rebuild.
class Table::Records : public RecordSource {
 public:
  explicit Records(Table* t) : t_(t) {}
  uint32_t RecordCount() const override { return t_->count_; }
  Status ReadRecord(uint32_t recno, uint8_t* buf) override {
    if (recno < 1 || recno > t_->count_) return Status::InvalidArgument("no such record");
    return t_->ReadRecord(recno, buf);
  }

 private:
  Table* t_;
};

Table::Table(FileSystem* fs, std::string path, TableOptions options)
    : fs_(fs), path_(std::move(path)), options_(options) {}

RecordSource* Table::records() {
  if (!records_) records_ = std::make_unique<Records>(this);
  return records_.get();
}

Table::~Table() {
  Close();
}

Status Table::Open(FileSystem* fs, const std::string& path, const TableOptions& options,
                   std::unique_ptr<Table>* table) {
  std::string p = path;
  if (ExtensionDot(p) == std::string::npos) {
    p += fs->FileExists(p + ".DBF") || !fs->FileExists(p + ".dbf") ? ".DBF" : ".dbf";
  }
  std::unique_ptr<Table> t(new Table(fs, p, options));
  DBE_RETURN_IF_ERROR(t->OpenFiles(p));
  *table = std::move(t);
  return Status::OK();
}

Status Table::OpenFiles(const std::string& path) {
  Status s = fs_->Open(path, OpenMode::kReadWrite, &file_);
  if (!s.ok()) {
    if (s.IsNotFound()) return s;
    // A file we may not write (read-only file or medium) still opens for reading.
    read_only_ = true;
    DBE_RETURN_IF_ERROR(fs_->Open(path, OpenMode::kReadOnly, &file_));
  }
  io_ = std::make_unique<BufferedFile>(file_.get());
  uint64_t size = 0;
  DBE_RETURN_IF_ERROR(file_->Size(&size));
  if (size < kDbfHeaderSize) return Status::Corrupt(path + ": shorter than a table header");
  uint8_t h[kDbfHeaderSize];
  DBE_RETURN_IF_ERROR(ReadExact(file_.get(), 0, sizeof h, h));
  DbfHeader head = DbfHeader::Decode(h);
  if (head.header_length > size || head.header_length < kDbfHeaderSize) {
    return Status::Corrupt(path + ": header length beyond the file");
  }
  header_bytes_.resize(head.header_length);
  DBE_RETURN_IF_ERROR(ReadExact(file_.get(), 0, header_bytes_.size(), header_bytes_.data()));
  s = DecodeTableHeader(header_bytes_, &header_, &layout_);
  if (!s.ok()) return Status(s.IsNotSupported() ? s : Status::Corrupt(path + ": " + s.message()));
  DBE_RETURN_IF_ERROR(EffectiveCount(header_.record_count, RecordsThatFit(size, header_), &count_));
  flushed_count_ = count_;
  record_.assign(header_.record_length + 1u, ' ');
  record_[header_.record_length] = kDbfEndOfFile;
  old_record_ = record_;

  if (options_.exclusive && !read_only_) {
    DBE_RETURN_IF_ERROR(
        LockWithPolicy(file_.get(), kLockWholeStart, kLockWholeLength, true, options_.lock));
  } else {
    DBE_RETURN_IF_ERROR(LockWithPolicy(file_.get(), kLockOpenMarker, 1, false, options_.lock));
  }

  for (size_t j = 0; j < layout_.fields.size(); ++j) {
    if (IsMemoType(layout_.fields[j].type)) memo_fields_.push_back(static_cast<uint32_t>(j));
  }
  if (!memo_fields_.empty()) {
    std::string memo_path;
    DBE_RETURN_IF_ERROR(FindCompanion(fs_, path, "DBT", &memo_path));
    MemoStyle style =
        header_.version == kVersionDbase3Memo ? MemoStyle::kDbase3 : MemoStyle::kDbase4;
    Status m = MemoFile::Open(fs_, memo_path, style, !read_only_, options_.lock, &memo_);
    if (!m.ok() && !read_only_ && (m.IsLocked() || m.IsIOError())) {
      // A memo file we may not write: the table is only read.
      m = MemoFile::Open(fs_, memo_path, style, false, options_.lock, &memo_);
      read_only_ = m.ok();
    }
    DBE_RETURN_IF_ERROR(m);
  }
  if (header_.production_index == 1) DBE_RETURN_IF_ERROR(OpenIndex());
  return Status::OK();
}

Status Table::OpenIndex() {
  std::string base = BaseOf(path_);
  std::string mdx;
  if (fs_->FileExists(base + ".MDX")) {
    mdx = base + ".MDX";
  } else if (fs_->FileExists(base + ".mdx")) {
    mdx = base + ".mdx";
  } else {
    return Status::NotFound(base + ".MDX: production index missing");
  }
  Status s = TableIndex::Open(fs_, mdx, layout_, !read_only_, &index_);
  if (!s.ok() && !read_only_ && (s.IsLocked() || s.IsIOError())) {
    // An index file we may not write: the table is only read.
    s = TableIndex::Open(fs_, mdx, layout_, false, &index_);
    read_only_ = s.ok();
  }
  if (s.IsNotSupported()) {
    // The index cannot be kept up to date by this build: the table is only read.
    index_.reset();
    read_only_ = true;
    return Status::OK();
  }
  DBE_RETURN_IF_ERROR(s);
  // A unique tag whose record leaves a key takes the key's next record from the table.
  index_->SetRecordSource(records());
  // A table without records whose index still holds keys (emptied by a program that left the
  // index alone): those keys name records that are not there, or will be other records once
  // appended. The index is laid out anew from the records before the first write.
  bool any_keys = false;
  if (!read_only_ && count_ == 0 && index_->HoldsKeys(&any_keys).ok() && any_keys) {
    index_stale_ = true;
  }
  return Status::OK();
}

Status Table::WhyNotWritable() const {
  if (closed_) return Status::InvalidArgument("table is closed");
  if (read_only_) return Status::InvalidArgument(path_ + ": table is open for reading only");
  return Pending();
}

Status Table::CheckRecord() const {
  if (!has_record()) return Status::InvalidArgument("no current record");
  return Status::OK();
}

Status Table::ReadRecord(uint32_t recno, uint8_t* buf) {
  uint64_t at = header_.header_length + static_cast<uint64_t>(recno - 1) * header_.record_length;
  return io_->ReadExact(at, header_.record_length, buf);
}

void Table::MakeCurrent(uint32_t recno) {
  recno_ = recno;
  appending_ = false;
  changed_ = false;
}

Status Table::Load(uint32_t recno) {
  Status s = ReadRecord(recno, record_.data());
  if (!s.ok()) {
    recno_ = 0;
    return s;
  }
  MakeCurrent(recno);
  return Status::OK();
}

void Table::SetDate() {
  std::time_t now = std::time(nullptr);
  if (now == date_time_) return;  // same second, same date: a bulk append asks often
  date_time_ = now;
  std::tm tm{};
  localtime_r(&now, &tm);
  header_.year = static_cast<uint8_t>(tm.tm_year);
  header_.month = static_cast<uint8_t>(tm.tm_mon + 1);
  header_.day = static_cast<uint8_t>(tm.tm_mday);
}

Status Table::WriteHeader() {
  header_.record_count = count_;
  header_.EncodeInto(header_bytes_.data());
  wrote_ = true;
  DBE_RETURN_IF_ERROR(io_->Write(0, header_bytes_.data(), kDbfHeaderSize));
  DBE_RETURN_IF_ERROR(io_->Flush());
  flushed_count_ = count_;
  return Status::OK();
}

Status Table::RefreshCount() {
  if (header_pending_ || closed_) return Status::OK();
  uint8_t h[kDbfHeaderSize];
  DBE_RETURN_IF_ERROR(ReadExact(file_.get(), 0, sizeof h, h));
  uint64_t size = 0;
  DBE_RETURN_IF_ERROR(io_->Size(&size));
  io_->DropReadCache();
  DBE_RETURN_IF_ERROR(
      EffectiveCount(GetU32(h + DbfHeader::kRecordCount), RecordsThatFit(size, header_), &count_));
  flushed_count_ = count_;
  return Status::OK();
}

Status Table::RecordCount(uint32_t* count) {
  DBE_RETURN_IF_ERROR(Pending());
  if (closed_) return Status::InvalidArgument("table is closed");
  DBE_RETURN_IF_ERROR(RefreshCount());
  *count = count_;
  return Status::OK();
}

Status Table::StoreChange() {
  if (!changed_) return Status::OK();
  if (appending_) {
    // A new record that was never appended is dropped when the pointer moves.
    appending_ = false;
    changed_ = false;
    return Status::OK();
  }
  DBE_RETURN_IF_ERROR(CheckWritable());
  if (recno_ > kLockMaxRecord) return Status::InvalidArgument("record number cannot be locked");
  if (!index_) return StoreChangeLocked();
  DBE_RETURN_IF_ERROR(BeginWrite());
  Status s = RepairIndex();
  if (s.ok()) s = StoreChangeLocked();
  EndWrite();
  return s;
}

Status Table::StoreChangeLocked() {
  ScopedLock lock;
  DBE_RETURN_IF_ERROR(lock.Acquire(file_.get(), kLockRecordBase - recno_, 1, options_.lock));
  if (index_) {
    // The index holds the record as the file has it now, which another process may have
    // changed since this one read it.
    DBE_RETURN_IF_ERROR(ReadRecord(recno_, old_record_.data()));
    DBE_RETURN_IF_ERROR(index_->Replace(recno_, old_record_.data(), record_.data()));
    DBE_RETURN_IF_ERROR(index_->Commit());
  }
  uint64_t at = header_.header_length + static_cast<uint64_t>(recno_ - 1) * header_.record_length;
  wrote_ = true;
  Status s = io_->Write(at, record_.data(), header_.record_length);
  if (s.ok() && !io_->buffering()) s = io_->Flush();
  if (!s.ok()) {
    if (index_) index_->Undo();
    return io_->buffering() ? FailBuffered(s) : s;
  }
  changed_ = false;
  uint8_t y = header_.year, m = header_.month, d = header_.day;
  SetDate();
  if (y != header_.year || m != header_.month || d != header_.day) {
    if (io_->buffering()) {
      header_pending_ = true;
    } else {
      // Only the date bytes: the count belongs to whoever holds the append lock.
      header_.EncodeInto(header_bytes_.data());
      DBE_RETURN_IF_ERROR(io_->Write(DbfHeader::kYear, header_bytes_.data() + 1, 3));
    }
  }
  return Status::OK();
}

Status Table::FailBuffered(Status s) {
  // What was buffered is lost; the file keeps the count of the last complete flush, so it
  // still holds every record it held then. The index may know records past that count: it is
  // rebuilt from the file's records on close.
  if (pending_error_.ok()) pending_error_ = s;
  header_pending_ = false;
  count_ = flushed_count_;
  recno_ = 0;
  appending_ = false;
  changed_ = false;
  if (index_) index_stale_ = true;
  write_lock_.Release();
  return s;
}

Status Table::Top(Position* where) {
  DBE_RETURN_IF_ERROR(Pending());
  DBE_RETURN_IF_ERROR(StoreChange());
  io_->DropReadCache();
  appending_ = false;
  uint32_t r = 0;
  bool locked = false;
  if (tag_ != nullptr) {
    DBE_RETURN_IF_ERROR(BeginRead(&locked));
    Status s = index_->First(tag_, &r);
    if (!s.ok()) {
      EndRead(locked);
      return s;
    }
  } else if (count_ > 0) {
    r = 1;
  }
  if (r == 0) {
    EndRead(locked);
    recno_ = 0;
    *where = Position::kEnd;
    return Status::OK();
  }
  Status s = Load(r);
  EndRead(locked);
  DBE_RETURN_IF_ERROR(s);
  *where = Position::kOnRecord;
  return Status::OK();
}

Status Table::Skip(int n, Position* where) {
  if (!pending_error_.ok()) return pending_error_;
  if (changed_) DBE_RETURN_IF_ERROR(StoreChange());
  appending_ = false;
  *where = Position::kEnd;
  if (recno_ == 0) return Status::OK();
  if (tag_ != nullptr) {
    if (n < 0) return Status::InvalidArgument("skipping backwards in a tag's order");
    bool locked = false;
    DBE_RETURN_IF_ERROR(BeginRead(&locked));
    Status s;
    for (int i = 0; s.ok() && i < n; ++i) {
      uint32_t next = 0;
      s = index_->Next(tag_, recno_, record_.data(), &next);
      if (s.ok() && next == 0) {
        recno_ = 0;
        EndRead(locked);
        return Status::OK();
      }
      if (s.ok()) s = Load(next);
    }
    EndRead(locked);
    DBE_RETURN_IF_ERROR(s);
    *where = Position::kOnRecord;
    return Status::OK();
  }
  int64_t target = static_cast<int64_t>(recno_) + n;
  if (target < 1 || target > static_cast<int64_t>(count_)) {
    recno_ = 0;
    return Status::OK();
  }
  DBE_RETURN_IF_ERROR(Load(static_cast<uint32_t>(target)));
  *where = Position::kOnRecord;
  return Status::OK();
}

Status Table::Go(uint32_t recno) {
  DBE_RETURN_IF_ERROR(Pending());
  DBE_RETURN_IF_ERROR(StoreChange());
  io_->DropReadCache();
  if (recno < 1 || recno > count_) return Status::InvalidArgument("no such record");
  return Load(recno);
}

Status Table::SelectTag(IndexTag* tag) {
  if (tag != nullptr && !index_) return Status::InvalidArgument("table has no index");
  tag_ = tag;
  return Status::OK();
}

Status Table::Seek(std::string_view key) {
  DBE_RETURN_IF_ERROR(Pending());
  if (tag_ == nullptr) return Status::InvalidArgument("no tag selected");
  DBE_RETURN_IF_ERROR(StoreChange());
  uint32_t r = 0;
  if (!write_lock_.held() && !whole_locked_ && !options_.exclusive) {
    // First without the lock, from the cached pages alone, when they are still the file's.
    bool fresh = false;
    Status s = index_->BeginCachedRead(&fresh);
    if (s.ok() && fresh) s = index_->Seek(tag_, key, &r);
    if (index_->EndCachedRead() && fresh) {
      if (s.ok() && r == 0) s = Status::NotFound("key not found");
      if (!s.ok()) return s;
      io_->DropReadCache();  // the record may have changed as well
      return Load(r);
    }
  }
  bool locked = false;
  DBE_RETURN_IF_ERROR(BeginRead(&locked));
  Status s = index_->Seek(tag_, key, &r);
  if (s.ok() && r == 0) s = Status::NotFound("key not found");
  if (s.ok()) s = Load(r);
  EndRead(locked);
  return s;
}

Status Table::BeginWrite() {
  if (write_lock_.held()) return Status::OK();
  DBE_RETURN_IF_ERROR(write_lock_.Acquire(file_.get(), kLockAppend, 1, options_.lock));
  Status s = RefreshCount();
  if (s.ok() && index_) s = index_->Refresh();
  if (!s.ok()) write_lock_.Release();
  return s;
}

void Table::EndWrite() {
  if (!io_ || !io_->buffering()) write_lock_.Release();
}

Status Table::BeginRead(bool* locked) {
  *locked = false;
  // The write lock excludes every other writer; an exclusive open every other opener.
  if (!index_ || write_lock_.held() || whole_locked_ || options_.exclusive) {
    return Status::OK();
  }
  DBE_RETURN_IF_ERROR(LockWithPolicy(file_.get(), kLockAppend, 1, false, options_.lock));
  *locked = true;
  io_->DropReadCache();  // records may have changed as well
  Status s = index_->Refresh();
  if (!s.ok()) EndRead(true);
  return s;
}

void Table::EndRead(bool locked) {
  if (locked && file_) file_->Unlock(kLockAppend, 1);
}

Status Table::SetDeleted(bool deleted) {
  DBE_RETURN_IF_ERROR(CheckWritable());
  DBE_RETURN_IF_ERROR(CheckRecord());
  record_[0] = deleted ? kRecordDeleted : kRecordActive;
  changed_ = true;
  return Status::OK();
}

Status Table::AppendStart(bool use_memo_entries) {
  DBE_RETURN_IF_ERROR(CheckWritable());
  if (changed_) DBE_RETURN_IF_ERROR(StoreChange());
  if (!use_memo_entries) {
    for (uint32_t j : memo_fields_) {
      const FieldInfo& f = layout_.fields[j];
      std::memset(record_.data() + f.offset, ' ', f.length);
    }
  }
  record_[0] = kRecordActive;
  recno_ = 0;
  appending_ = true;
  changed_ = false;
  return Status::OK();
}

Status Table::Blank() {
  DBE_RETURN_IF_ERROR(CheckWritable());
  DBE_RETURN_IF_ERROR(CheckRecord());
  std::memset(record_.data() + 1, ' ', header_.record_length - 1u);
  changed_ = true;
  return Status::OK();
}

Status Table::RestoreEnd(uint32_t count) {
  uint64_t end = header_.header_length + static_cast<uint64_t>(count) * header_.record_length;
  Status s = io_->Truncate(end + 1);
  uint8_t eof = kDbfEndOfFile;
  if (s.ok()) s = io_->Write(end, &eof, 1);
  if (s.ok()) s = io_->Flush();
  return s;
}

Status Table::Append() {
  DBE_RETURN_IF_ERROR(CheckWritable());
  if (!appending_) return Status::InvalidArgument("append without append start");
  const bool buffered = io_->buffering();
  if (!write_lock_.held()) DBE_RETURN_IF_ERROR(BeginWrite());
  if (index_stale_) {
    Status repaired = RepairIndex();
    if (!repaired.ok()) {
      EndWrite();
      return repaired;
    }
  }
  if (count_ == 0xFFFFFFFEu) {
    EndWrite();
    return Status::InvalidArgument("table full");
  }
  const uint32_t old_count = count_;
  const uint32_t recno = old_count + 1;
  uint64_t at = header_.header_length + static_cast<uint64_t>(old_count) * header_.record_length;
  wrote_ = true;
  Status s = io_->Write(at, record_.data(), header_.record_length + 1u);  // with the end marker
  if (s.ok() && !buffered) s = io_->Flush();
  if (!s.ok()) {
    if (buffered) return FailBuffered(s);
    RestoreEnd(old_count);
    write_lock_.Release();
    return s;
  }
  if (index_) {
    s = index_->Insert(recno, record_.data());
    if (s.ok()) s = index_->Commit();
    if (!s.ok()) {
      if (buffered) return FailBuffered(s);
      RestoreEnd(old_count);
      write_lock_.Release();
      return s;
    }
  }
  count_ = recno;
  SetDate();
  if (buffered) {
    header_pending_ = true;  // the append lock stays held until Flush()
  } else {
    s = WriteHeader();
    if (!s.ok()) {
      count_ = old_count;
      if (index_) index_->Undo();
      RestoreEnd(old_count);
      write_lock_.Release();
      return s;
    }
    write_lock_.Release();
  }
  MakeCurrent(recno);
  return Status::OK();
}

Status Table::TakeWholeLock() {
  if (options_.exclusive) return Status::OK();  // held since the open
  DBE_RETURN_IF_ERROR(
      LockWithPolicy(file_.get(), kLockWholeStart, kLockWholeLength, true, options_.lock));
  whole_locked_ = true;
  return Status::OK();
}

void Table::ReleaseWholeLock() {
  if (!whole_locked_) return;
  whole_locked_ = false;
  if (!file_) return;
  file_->Unlock(kLockWholeStart, kLockWholeLength);
  file_->Lock(kLockOpenMarker, 1, false);  // our own marker was part of the range
}

Status Table::CutToCount(uint32_t count) {
  // The header goes first: from then on the table holds the new records, whatever happens to
  // the cut and the end marker (bytes past the count are ignored on reading).
  const uint32_t old_count = count_;
  count_ = count;
  SetDate();
  Status s = WriteHeader();
  if (!s.ok()) {
    count_ = old_count;
    return s;
  }
  uint64_t end = header_.header_length + static_cast<uint64_t>(count) * header_.record_length;
  DBE_RETURN_IF_ERROR(io_->Truncate(end));
  uint8_t eof = kDbfEndOfFile;
  DBE_RETURN_IF_ERROR(io_->Write(end, &eof, 1));
  DBE_RETURN_IF_ERROR(io_->Flush());
  if (count == 0 && memo_) DBE_RETURN_IF_ERROR(memo_->Reset());
  return Status::OK();
}

Status Table::RewriteThroughCopy(const std::function<bool(uint32_t, const uint8_t*)>& keep) {
  // The kept records go to a new file beside the table, which then replaces the table in one
  // rename: until the rename the table holds its old records, afterwards the new ones.
  const std::string tmp = path_ + ".new";
  uint32_t kept = 0;
  Status s;
  {
    std::unique_ptr<File> out;
    DBE_RETURN_IF_ERROR(fs_->Open(tmp, OpenMode::kCreate, &out));
    BufferedFile w(out.get());
    w.SetBuffering(true);
    std::vector<uint8_t> rec(header_.record_length);
    s = w.Write(0, header_bytes_.data(), header_bytes_.size());
    uint64_t at = header_.header_length;
    for (uint32_t r = 1; s.ok() && r <= count_; ++r) {
      s = ReadRecord(r, rec.data());
      if (s.ok() && keep(r, rec.data())) {
        s = w.Write(at, rec.data(), rec.size());
        at += rec.size();
        ++kept;
      }
    }
    uint8_t eof = kDbfEndOfFile;
    if (s.ok()) s = w.Write(at, &eof, 1);
    DbfHeader h = header_;
    h.record_count = kept;
    std::vector<uint8_t> head(header_bytes_.begin(), header_bytes_.begin() + kDbfHeaderSize);
    SetDate();
    h.year = header_.year;
    h.month = header_.month;
    h.day = header_.day;
    h.EncodeInto(head.data());
    if (s.ok()) s = w.Write(0, head.data(), head.size());
    if (s.ok()) s = w.Sync();
  }
  if (s.ok()) s = fs_->Rename(tmp, path_);
  if (!s.ok()) {
    fs_->Remove(tmp);
    return s;
  }
  size_t slash = path_.find_last_of('/');
  fs_->SyncDir(slash == std::string::npos ? std::string(".") : path_.substr(0, slash));
  // Reopen: the old file is gone, and with it every lock we held on it.
  whole_locked_ = false;
  io_.reset();
  file_.reset();
  count_ = kept;
  flushed_count_ = kept;
  header_.record_count = kept;
  header_.EncodeInto(header_bytes_.data());
  s = fs_->Open(path_, OpenMode::kReadWrite, &file_);
  if (!s.ok()) {
    closed_ = true;
    pending_error_ = s;
    return s;
  }
  io_ = std::make_unique<BufferedFile>(file_.get());
  if (options_.exclusive) {
    s = file_->Lock(kLockWholeStart, kLockWholeLength, true);
  } else {
    s = file_->Lock(kLockOpenMarker, 1, false);
  }
  return s;
}

Status Table::FollowIndex(Status s) {
  // The records have changed (maybe only part of the operation succeeded): the index follows
  // them. When that fails it is rebuilt again before the next write and on close.
  if (!index_) return s;
  index_stale_ = true;
  Status r = RepairIndex();
  return s.ok() ? r : s;
}

Status Table::RepairIndex() {
  if (!index_stale_ || !index_) return Status::OK();
  if (!io_) return Status::IOError(path_ + ": table file lost; index not rebuilt");
  const bool take = !write_lock_.held() && !whole_locked_;
  if (take) DBE_RETURN_IF_ERROR(BeginWrite());
  Status s = index_->Rebuild(records());
  if (take) EndWrite();
  DBE_RETURN_IF_ERROR(s);
  index_stale_ = false;
  return Status::OK();
}

Status Table::Zap(uint32_t first, uint32_t last) {
  DBE_RETURN_IF_ERROR(CheckWritable());
  DBE_RETURN_IF_ERROR(Flush());
  appending_ = false;
  recno_ = 0;
  DBE_RETURN_IF_ERROR(TakeWholeLock());
  Status s = RefreshCount();
  if (s.ok() && index_) s = index_->Refresh();
  if (first < 1) first = 1;
  if (last > count_) last = count_;
  if (s.ok() && first <= last) {
    wrote_ = true;
    const uint32_t old_count = count_;
    if (last == count_) {
      s = CutToCount(first - 1);
    } else {
      s = RewriteThroughCopy(
          [first, last](uint32_t r, const uint8_t*) { return r < first || r > last; });
    }
    if (count_ != old_count) s = FollowIndex(s);
  }
  ReleaseWholeLock();
  if (io_) io_->DropReadCache();
  return s;
}

Status Table::Pack() {
  DBE_RETURN_IF_ERROR(CheckWritable());
  DBE_RETURN_IF_ERROR(Flush());
  appending_ = false;
  recno_ = 0;
  DBE_RETURN_IF_ERROR(TakeWholeLock());
  Status s = RefreshCount();
  if (s.ok() && index_) s = index_->Refresh();
  // Where the deleted records are: none, only at the end, or with records after them.
  uint32_t first_deleted = 0;
  bool kept_after = false;
  std::vector<uint8_t> rec(header_.record_length);
  for (uint32_t r = 1; s.ok() && r <= count_; ++r) {
    s = ReadRecord(r, rec.data());
    if (!s.ok()) break;
    if (rec[0] == kRecordDeleted) {
      if (first_deleted == 0) first_deleted = r;
    } else if (first_deleted != 0) {
      kept_after = true;
    }
  }
  const uint32_t old_count = count_;
  if (s.ok() && first_deleted != 0) {
    wrote_ = true;
    if (!kept_after) {
      s = CutToCount(first_deleted - 1);
    } else {
      s = RewriteThroughCopy(
          [](uint32_t, const uint8_t* record) { return record[0] != kRecordDeleted; });
    }
  }
  if (count_ != old_count) s = FollowIndex(s);
  ReleaseWholeLock();
  if (io_) io_->DropReadCache();
  return s;
}

Status Table::FieldBytes(size_t j, std::string_view* bytes) const {
  DBE_RETURN_IF_ERROR(CheckRecord());
  const FieldInfo& f = layout_.fields[j];
  *bytes = std::string_view(reinterpret_cast<const char*>(record_.data()) + f.offset, f.length);
  return Status::OK();
}

Status Table::FieldValueText(size_t j, std::string* text) {
  DBE_RETURN_IF_ERROR(CheckRecord());
  const FieldInfo& f = layout_.fields[j];
  const uint8_t* bytes = record_.data() + f.offset;
  if (!IsMemoType(f.type)) {
    text->assign(FieldText(f, bytes));
    return Status::OK();
  }
  uint32_t block = 0;
  if (!ParseMemoBlock(bytes, f.length, &block)) {
    return Status::Corrupt(path_ + ": memo field holds no block number");
  }
  text->clear();
  if (block == 0) return Status::OK();
  if (!memo_) return Status::Corrupt(path_ + ": memo field without memo file");
  return memo_->Read(block, text);
}

Status Table::AssignText(size_t j, std::string_view text) {
  DBE_RETURN_IF_ERROR(CheckWritable());
  DBE_RETURN_IF_ERROR(CheckRecord());
  const FieldInfo& f = layout_.fields[j];
  uint8_t* bytes = record_.data() + f.offset;
  if (IsMemoType(f.type)) {
    uint32_t block = 0;
    if (!text.empty()) {
      if (!memo_) return Status::Corrupt(path_ + ": memo field without memo file");
      wrote_ = true;
      Status s = memo_->Append(text, &block);
      if (!s.ok()) {
        // A failed flush of buffered memo blocks loses them: the table stops there.
        return io_->buffering() && s.IsIOError() ? FailBuffered(s) : s;
      }
    }
    StoreMemoBlock(block, bytes, f.length);
  } else if (!StoreText(f, text, bytes)) {
    return Status::InvalidArgument("value does not fit the field");
  }
  changed_ = true;
  return Status::OK();
}

Status Table::AssignField(size_t j, Table* src, size_t sj) {
  // The checks are spelled out once before their statuses are made: a copy runs this per field.
  if (closed_ || read_only_ || !pending_error_.ok() || !has_record() || !src->has_record()) {
    DBE_RETURN_IF_ERROR(CheckWritable());
    DBE_RETURN_IF_ERROR(CheckRecord());
    DBE_RETURN_IF_ERROR(src->CheckRecord());
  }
  const FieldInfo& d = layout_.fields[j];
  const FieldInfo& s = src->layout_.fields[sj];
  const uint8_t* sb = src->record_.data() + s.offset;
  uint8_t* db = record_.data() + d.offset;
  if (IsMemoType(d.type) || IsMemoType(s.type)) return AssignMemoField(j, src, sj);
  if (!CopyFieldValue(d, s, sb, db)) return Status::InvalidArgument("value does not fit the field");
  changed_ = true;
  return Status::OK();
}

Status Table::AssignMemoField(size_t j, Table* src, size_t sj) {
  const FieldInfo& d = layout_.fields[j];
  const FieldInfo& s = src->layout_.fields[sj];
  bool binary = d.type == 'B' || d.type == 'G' || s.type == 'B' || s.type == 'G';
  if (binary && d.type != s.type) return Status::InvalidArgument("binary memo of other kind");
  std::string text;
  if (IsMemoType(s.type)) {
    DBE_RETURN_IF_ERROR(src->FieldValueText(sj, &text));
  } else {
    std::string_view t = FieldText(s, src->record_.data() + s.offset);
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    text.assign(t);
  }
  return AssignText(j, text);
}

Status Table::SetWriteBuffering(bool on) {
  DBE_RETURN_IF_ERROR(Pending());
  if (closed_) return Status::InvalidArgument("table is closed");
  if (on == io_->buffering()) return Status::OK();
  if (!on) DBE_RETURN_IF_ERROR(Flush());
  DBE_RETURN_IF_ERROR(io_->SetBuffering(on));
  if (memo_) DBE_RETURN_IF_ERROR(memo_->SetBuffering(on));
  if (index_) index_->SetWriteBuffering(on);
  return Status::OK();
}

Status Table::Flush() {
  if (closed_) return Status::InvalidArgument("table is closed");
  DBE_RETURN_IF_ERROR(Pending());
  DBE_RETURN_IF_ERROR(RepairIndex());
  DBE_RETURN_IF_ERROR(StoreChange());
  // Memo values before the records that name them, records before the index and the count.
  Status s;
  if (memo_) s = memo_->Flush();
  if (s.ok()) s = io_->Flush();
  if (s.ok() && index_) s = index_->Flush();
  if (s.ok() && header_pending_) s = WriteHeader();
  if (!s.ok()) return FailBuffered(s);
  header_pending_ = false;
  write_lock_.Release();
  return Status::OK();
}

Status Table::Close() {
  if (!io_) {
    // Never opened completely, or closed after a failed reopen: release what is left.
    closed_ = true;
    index_.reset();
    memo_.reset();
    file_.reset();
    return pending_error_;
  }
  Status first;
  if (!closed_) {
    first = Flush();
    if (first.IsInvalidArgument() && pending_error_.ok()) first = Status::OK();
  }
  if (index_) {
    Status s = RepairIndex();  // also after a failed flush
    if (first.ok()) first = s;
    // Trimming the index file's end needs the file to ourselves (another process may be
    // growing it) and its current page count; it is worth one attempt, no wait.
    bool alone = write_lock_.held();
    if (!alone && io_ && !read_only_) {
      alone = write_lock_.Acquire(file_.get(), kLockAppend, 1, LockPolicy()).ok() &&
              index_->Refresh().ok();
    }
    s = index_->Close(alone);
    if (first.ok()) first = s;
  }
  if (wrote_ && io_ && pending_error_.ok()) {
    Status s = io_->Sync();
    if (first.ok()) first = s;
    if (memo_) {
      s = memo_->Sync();
      if (first.ok()) first = s;
    }
  }
  write_lock_.Release();
  whole_locked_ = false;
  index_.reset();
  memo_.reset();
  io_.reset();
  file_.reset();  // closing the file releases its locks, the open marker among them
  closed_ = true;
  if (first.ok()) first = pending_error_;
  return first;
}

Status ProbeTableUnused(FileSystem* fs, const std::string& path) {
  std::unique_ptr<File> file;
  DBE_RETURN_IF_ERROR(fs->Open(path, OpenMode::kReadWrite, &file));
  DBE_RETURN_IF_ERROR(file->Lock(kLockWholeStart, kLockWholeLength, true));
  return file->Unlock(kLockWholeStart, kLockWholeLength);
}

Status CreateTable(FileSystem* fs, const std::string& path, const std::vector<FieldSpec>& fields,
                   const CreateOptions& options) {
  if (fields.empty()) return Status::InvalidArgument("a table needs a field");
  if (fields.size() > 1000) return Status::InvalidArgument("too many fields");
  std::vector<FieldDescriptor> ds;
  uint32_t record_length = 1;
  bool has_memo = false;
  RecordLayout seen;
  for (const FieldSpec& f : fields) {
    FieldDescriptor d;
    if (f.name.empty() || f.name.size() > 10) {
      return Status::InvalidArgument("field name must have 1-10 characters");
    }
    for (char c : f.name) {
      bool ok =
          (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
      if (!ok) return Status::InvalidArgument("field name of letters, digits and _ only");
    }
    if (seen.FindField(f.name) >= 0) return Status::InvalidArgument("field name twice");
    FieldInfo fi;
    fi.name = f.name;
    seen.fields.push_back(fi);
    d.name = f.name;
    for (char& c : d.name) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    d.type = f.type;
    int length = f.length;
    if (f.type == 'D') length = 8;
    if (f.type == 'L') length = 1;
    if (IsMemoType(f.type)) length = 10;
    if (length < 1 || length > 254 || f.decimals < 0 || f.decimals > 18) {
      return Status::InvalidArgument("field width out of range");
    }
    d.length = static_cast<uint8_t>(length);
    d.decimals = static_cast<uint8_t>(f.type == 'N' || f.type == 'F' ? f.decimals : 0);
    Status s = CheckDescriptor(d);
    if (!s.ok()) return Status::InvalidArgument(s.message());
    has_memo = has_memo || IsMemoType(f.type);
    record_length += d.length;
    ds.push_back(d);
  }
  if (record_length > 65535) return Status::InvalidArgument("record too long");
  uint8_t version = options.version;
  if (version == 0) version = has_memo ? kVersionDbase4Memo : kVersionDbase3;
  if (version != kVersionDbase3 && version != kVersionDbase3Memo && version != kVersionDbase4Memo) {
    return Status::InvalidArgument("version must be 0x03, 0x83 or 0x8B");
  }
  if (has_memo && version == kVersionDbase3) {
    return Status::InvalidArgument("memo fields need version 0x83 or 0x8B");
  }
  DbfHeader h;
  h.version = version;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  h.year = static_cast<uint8_t>(tm.tm_year);
  h.month = static_cast<uint8_t>(tm.tm_mon + 1);
  h.day = static_cast<uint8_t>(tm.tm_mday);
  h.header_length = static_cast<uint16_t>(kDbfHeaderSize + kDbfDescriptorSize * ds.size() + 1);
  h.record_length = static_cast<uint16_t>(record_length);
  h.production_index = options.production_index ? 1 : 0;
  h.language = options.language;
  std::vector<uint8_t> bytes(h.header_length + 1u, 0);
  h.EncodeInto(bytes.data());
  for (size_t i = 0; i < ds.size(); ++i) {
    ds[i].Encode(bytes.data() + kDbfHeaderSize + kDbfDescriptorSize * i);
  }
  bytes[h.header_length - 1u] = kDbfTerminator;
  bytes[h.header_length] = kDbfEndOfFile;
  if (has_memo) {
    std::string base = BaseOf(path);
    size_t slash = base.find_last_of('/');
    if (slash != std::string::npos) base = base.substr(slash + 1);
    DBE_RETURN_IF_ERROR(
        MemoFile::Create(fs, CompanionPath(path, "DBT"),
                         version == kVersionDbase3Memo ? MemoStyle::kDbase3 : MemoStyle::kDbase4,
                         options.memo_block_size, base));
  }
  std::unique_ptr<File> file;
  DBE_RETURN_IF_ERROR(fs->Open(path, OpenMode::kCreate, &file));
  DBE_RETURN_IF_ERROR(file->Write(0, bytes.data(), bytes.size()));
  return file->Sync();
}

}  // namespace dbe
