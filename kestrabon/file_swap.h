// FileSwap: puts the converted table (the template's files) in place of the table being upgraded,
// in the data directory, so that no fault and no crash can lose either of them.
//
// The converted files are completed before anything of the old table is touched: their stored
// table name is rewritten to the new base name, every file is synced, and a small journal file
// (the converted table's base name with ".SWAP", e.g. KESTRABON.SWAP) is written and synced with
// the directory. Only then does each converted file replace the old one by a rename over it
// (table first, then index, then memo file; an old index or memo file that the converted table
// does not have is removed), with the directory synced after the table's rename and at the end.
// The journal stays until the caller has finished its own work on the upgraded table
// (Finish()), so that a run interrupted anywhere after the table's rename is completed by
// Resume() on the next start. All file access goes through the engine's FileSystem
// (dbe::EngineFileSystem()), so the engine's fault injection covers every step.
// While it claims the tables (Claim()), no other program can open them. User-interface thread
// only; our own tables must be closed first.
#ifndef KESTRABON_FILE_SWAP_H_
#define KESTRABON_FILE_SWAP_H_

#include <memory>
#include <string>
#include <vector>

#include "file.h"
#include "status.h"

namespace kestrabon {

// How far a swap got when it stopped.
enum class SwapOutcome {
  kDone,              // the converted table, index and memo file are in place and durable
  kNotReplaced,       // nothing of the old table was changed; the converted files keep their names
  kIndexNotReplaced,  // the table was replaced; the converted index is still under its own name
  kNotCompleted,      // the table and index were replaced; a memo move, a removal or the final
                      // directory sync failed (Resume() on the next start completes it)
};

// What a table's header says about its companion files.
struct TableShape {
  bool has_index = false;   // a production index (.MDX) belongs to it
  bool has_memo = false;    // a memo file (.DBT) belongs to it
  bool memo_named = false;  // the memo file stores the table's base name (dBASE IV style)
};

class FileSwap {
 public:
  // Names without extension: the table being upgraded (e.g. "FILEDBF") and the converted one
  // (e.g. "KESTRABON"), both in directory dir ("" = the current directory).
  FileSwap(std::string dir, std::string target, std::string source);

  // Takes the engine's whole-table lock on the .DBF of both tables (those that exist) and holds
  // it until this object ends, so that no other program has either table open during the swap.
  // Locked when another program holds one of them. REQUIRES: our own tables are closed.
  dbe::Status Claim();
  // Lets go of what Claim() holds (also done when this object ends).
  void Release() { held_.clear(); }

  // Reads the header of the table `base` (a name without extension).
  dbe::Status ReadShape(const std::string& base, TableShape* shape) const;

  // Rewrites the stored table name of the converted index and memo file to the target's, syncs
  // the converted table, index and memo file, writes and syncs the journal and the directory.
  // Changes nothing of the target's files. REQUIRES: the converted table is closed.
  dbe::Status Prepare();

  // Replaces the target's files by the converted ones. REQUIRES: Prepare() succeeded. On
  // kNotReplaced the journal is removed again (the old table is as it was); on the other
  // failures it stays, so that Resume() completes the swap.
  SwapOutcome Replace();

  // True when a journal shows a swap that replaced the table but may not have finished. A journal
  // found beside the converted table (the swap stopped before the table's rename) is removed:
  // the old table is unchanged, and a new run starts the conversion again.
  bool Interrupted();

  // What an interrupted swap still has to do, as the outcome of a swap stopped there:
  // kIndexNotReplaced while the converted index keeps its own name, else kNotCompleted.
  SwapOutcome Outstanding() const;

  // Completes an interrupted swap: the moves and removals that are still outstanding, then the
  // directory sync. kDone, kIndexNotReplaced or kNotCompleted.
  SwapOutcome Resume();

  // Removes the journal once the caller's own work on the upgraded table is done. A failure is
  // harmless: the next start resumes a finished swap, which only repeats that work.
  void Finish();

  std::string JournalPath() const { return Path(source_ + ".SWAP"); }
  std::string Path(const std::string& name) const;

 private:
  SwapOutcome MoveCompanions(const TableShape& shape);

  std::string dir_;
  std::string target_;
  std::string source_;
  std::vector<std::unique_ptr<dbe::File>> held_;  // closing a File releases its lock
};

// Rewrites the table name stored inside an index (.MDX, 16 bytes at offset 4) or a dBASE IV memo
// file (.DBT, 8 bytes at offset 8) and syncs the file. The name is cut to fit and padded with
// zero bytes.
dbe::Status RewriteStoredName(const std::string& path, bool is_index, const std::string& name);

}  // namespace kestrabon

#endif  // KESTRABON_FILE_SWAP_H_
