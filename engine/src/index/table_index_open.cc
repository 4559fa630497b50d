#include "table_index.h"

namespace dbe {

// Production indexes are read and written by the index code; until it is linked in, a table
// with a production index cannot have its tags kept up to date.
Status TableIndex::Open(FileSystem*, const std::string& path, const RecordLayout&, bool,
                        std::unique_ptr<TableIndex>*) {
  return Status::NotSupported(path + ": production indexes are not available");
}

}  // namespace dbe
