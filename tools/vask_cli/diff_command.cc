// vask diff A B: what changed from one state of the record to another.
// Both sides are read table by table in key order and merged, one row of
// each held at a time, so memory stays flat whatever their size.
#include <sqlite3.h>
#include <vask/vask.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "vask_cli/commands.h"
#include "vask_cli/diff_sides.h"
#include "vask_cli/export_tables.h"
#include "vask_cli/output.h"
#include "vask_cli/results.h"
#include "vask_cli/sections.h"

namespace vaskcli {

namespace {

// One cell as SQLite holds it; cells of one column are ordered as SQLite
// orders them (NULL, numbers, texts, blobs; texts byte by byte).
struct Cell {
  // type says which of the other members is current. TableRows refills the same cells row after
  // row, so the others may still hold an earlier row's value.
  int type = SQLITE_NULL;
  std::int64_t integer = 0;
  double real = 0;
  std::string text;  // texts and blobs
};

// Gives the order between storage classes that SQLite's ORDER BY uses. Integers and reals share
// one rank, since SQLite sorts them together by value: 1, 1.5, 2.
int rank(int type) {
  switch (type) {
    case SQLITE_NULL:
      return 0;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      return 1;
    case SQLITE_TEXT:
      return 2;
    default:
      return 3;
  }
}

// Returns -1, 0 or 1. It must agree with the order the SELECT in TableRows sorts by: diffTable
// merges on that agreement, and without it a row that both sides have could come out as removed
// and added.
int compare(const Cell& a, const Cell& b) {
  if (rank(a.type) != rank(b.type)) return rank(a.type) < rank(b.type) ? -1 : 1;
  switch (rank(a.type)) {
    case 0:
      return 0;
    case 1: {
      if (a.type == SQLITE_INTEGER && b.type == SQLITE_INTEGER) {
        return a.integer < b.integer ? -1 : a.integer > b.integer ? 1 : 0;
      }
      // An integer against a real is compared as two doubles: 2 and 2.5 give -1, while 3 and 3.0
      // give 0 and so count as no change.
      const double x = a.type == SQLITE_INTEGER ? static_cast<double>(a.integer) : a.real;
      const double y = b.type == SQLITE_INTEGER ? static_cast<double>(b.integer) : b.real;
      return x < y ? -1 : x > y ? 1 : 0;
    }
    default: {
      // std::string compares bytes as unsigned, as SQLite does with its default collation; the
      // result may be of any size, so it is cut to its sign.
      const int c = a.text.compare(b.text);
      return (c > 0) - (c < 0);
    }
  }
}

Json jsonOf(const Cell& cell) {
  switch (cell.type) {
    case SQLITE_NULL:
      return nullptr;
    case SQLITE_INTEGER:
      return cell.integer;
    case SQLITE_FLOAT:
      return cell.real;
    default:
      return cell.text;
  }
}

std::string textOf(const Cell& cell) {
  switch (cell.type) {
    case SQLITE_NULL:
      return "NULL";
    case SQLITE_INTEGER:
      return std::to_string(cell.integer);
    case SQLITE_FLOAT:
      return std::to_string(cell.real);
    default:
      return "\"" + escapeText(cell.text) + "\"";
  }
}

struct StatementCloser {
  void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};

// The rows of one table of one side, in key order, one at a time.
class TableRows {
 public:
  // Columns are selected in the order of table.columns, so cell i of a row belongs to columns[i].
  // The first table.keys columns are the key and alone make up the ORDER BY: with keys at 2 and
  // columns a, b, c the rows are sorted by a, b. There must be at least one key, or the ORDER BY
  // would be empty.
  TableRows(const DiffSide& side, const ExportTable& table) : name_(table.table) {
    std::string columns;
    std::string order;
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
      columns += std::string(i ? ", " : "") + table.columns[i].column;
      if (i < table.keys) order += std::string(i ? ", " : "") + table.columns[i].column;
    }
    const std::string sql = "SELECT " + columns + " FROM " + table.table + " ORDER BY " + order;
    sqlite3_stmt* raw = nullptr;
    const int code = sqlite3_prepare_v2(side.db(), sql.c_str(), -1, &raw, nullptr);
    statement_.reset(raw);
    // A file without one of the store's tables has none of its rows.
    if (code != SQLITE_OK && code != SQLITE_ERROR) fail(code);
    row_.resize(table.columns.size());
  }

  // Overwrites row_ with the next row and returns false at the end. It must not be called again
  // after that: SQLite would start a finished statement over from its first row.
  bool next() {
    if (!statement_) return false;
    const int code = sqlite3_step(statement_.get());
    if (code == SQLITE_DONE) return false;
    if (code != SQLITE_ROW) fail(code);
    for (std::size_t i = 0; i < row_.size(); ++i) {
      const int column = static_cast<int>(i);
      Cell& cell = row_[i];
      // The type is read before the value, because SQLite leaves it undefined once a value has
      // been converted.
      cell.type = sqlite3_column_type(statement_.get(), column);
      if (cell.type == SQLITE_INTEGER) {
        cell.integer = sqlite3_column_int64(statement_.get(), column);
      } else if (cell.type == SQLITE_FLOAT) {
        cell.real = sqlite3_column_double(statement_.get(), column);
      } else if (cell.type != SQLITE_NULL) {
        const void* bytes =
            cell.type == SQLITE_TEXT
                ? static_cast<const void*>(sqlite3_column_text(statement_.get(), column))
                : sqlite3_column_blob(statement_.get(), column);
        const int size = sqlite3_column_bytes(statement_.get(), column);
        // SQLite gives a null pointer for a blob of no bytes, which becomes an empty text; null
        // with a size above 0 is taken as memory having run out.
        if (bytes == nullptr && size > 0) fail(SQLITE_NOMEM);
        cell.text.assign(static_cast<const char*>(bytes),
                         bytes ? static_cast<std::size_t>(size) : 0);
      }
    }
    return true;
  }

  const std::vector<Cell>& row() const { return row_; }

 private:
  [[noreturn]] void fail(int code) const {
    throw Failure(std::string("cannot compare: cannot read ") + name_, resultCodeFor(code));
  }

  const char* name_;
  std::unique_ptr<sqlite3_stmt, StatementCloser> statement_;
  std::vector<Cell> row_;
};

enum class Change { kAdded, kRemoved, kChanged };

class DiffPrinter {
 public:
  DiffPrinter(std::ostream& out, bool json, const DiffSide& a, const DiffSide& b)
      : out_(out), json_(json) {
    if (json_) {
      document_ = std::make_unique<JsonWriter>(out_);
      document_->member("a", Json{{"kind", a.kind()}, {"path", a.path()}});
      document_->member("b", Json{{"kind", b.kind()}, {"path", b.path()}});
      document_->beginList("differences");
    } else {
      out_ << "--- a: " << a.kind() << " " << escapeText(a.path()) << "\n+++ b: " << b.kind() << " "
           << escapeText(b.path()) << "\n";
    }
  }

  // For an added row only b is read, for a removed one only a; a changed row needs both, with
  // equal keys and at least one other column that differs.
  void report(const ExportTable& table, Change change, const std::vector<Cell>& a,
              const std::vector<Cell>& b) {
    ++count_;
    const std::vector<Cell>& shown = change == Change::kAdded ? b : a;
    if (json_) {
      Json item{{"section", table.list},
                {"change", change == Change::kAdded     ? "added"
                           : change == Change::kRemoved ? "removed"
                                                        : "changed"}};
      for (std::size_t i = 0; i < table.keys; ++i) item[table.columns[i].field] = jsonOf(shown[i]);
      if (change == Change::kChanged) {
        Json fields = Json::object();
        for (std::size_t i = table.keys; i < table.columns.size(); ++i) {
          if (compare(a[i], b[i]) != 0) {
            fields[table.columns[i].field] = Json{{"a", jsonOf(a[i])}, {"b", jsonOf(b[i])}};
          }
        }
        item["fields"] = fields;
      } else {
        for (std::size_t i = table.keys; i < table.columns.size(); ++i) {
          item[table.columns[i].field] = jsonOf(shown[i]);
        }
      }
      document_->item(item);
      return;
    }
    std::string line = std::string(table.list) + " " +
                       (change == Change::kAdded     ? "+"
                        : change == Change::kRemoved ? "-"
                                                     : "~");
    for (std::size_t i = 0; i < table.keys; ++i) line += " " + textOf(shown[i]);
    line += ":";
    bool first = true;
    for (std::size_t i = table.keys; i < table.columns.size(); ++i) {
      if (change == Change::kChanged && compare(a[i], b[i]) == 0) continue;
      line += std::string(first ? " " : ", ") + table.columns[i].field + " ";
      line += change == Change::kChanged ? textOf(a[i]) + " -> " + textOf(b[i]) : textOf(shown[i]);
      first = false;
    }
    // No field was written, which happens for an added or removed row of a table whose columns are
    // all keys: the colon goes, and "list + 1:" becomes "list + 1".
    if (first) line.pop_back();
    out_ << line << '\n';
  }

  void end() {
    if (json_) {
      document_->endList();
      document_->member("count", count_);
      document_->member("same", count_ == 0);
      document_->end();
    } else if (count_ == 0) {
      out_ << "no differences\n";
    } else {
      out_ << count_ << (count_ == 1 ? " difference\n" : " differences\n");
    }
  }

  std::int64_t count() const { return count_; }

 private:
  std::ostream& out_;
  bool json_;
  // Null in text mode, so it is used only where json_ is true.
  std::unique_ptr<JsonWriter> document_;
  std::int64_t count_ = 0;
};

// Looks past the keys, which the caller has found equal. A table with nothing but keys gives true,
// so its rows are never reported as changed.
bool sameValues(const ExportTable& table, const std::vector<Cell>& a, const std::vector<Cell>& b) {
  for (std::size_t i = table.keys; i < table.columns.size(); ++i) {
    if (compare(a[i], b[i]) != 0) return false;
  }
  return true;
}

// The first key column that differs decides: (2, b) against (2, c) gives -1.
int compareKeys(const ExportTable& table, const std::vector<Cell>& a, const std::vector<Cell>& b) {
  for (std::size_t i = 0; i < table.keys; ++i) {
    if (const int c = compare(a[i], b[i])) return c;
  }
  return 0;
}

void diffTable(const ExportTable& table, const DiffSide& a, const DiffSide& b,
               DiffPrinter& printer) {
  TableRows left(a, table);
  TableRows right(b, table);
  bool inLeft = left.next();
  bool inRight = right.next();
  while (inLeft || inRight) {
    // A side that has run out counts as the greater, so the other's remaining rows drain. With
    // keys 1, 3 on the left and 1, 2 on the right: 1 matches, 2 is added, then the right is empty
    // and 3 is removed.
    const int order = !inLeft ? 1 : !inRight ? -1 : compareKeys(table, left.row(), right.row());
    if (order < 0) {
      printer.report(table, Change::kRemoved, left.row(), left.row());
      inLeft = left.next();
    } else if (order > 0) {
      printer.report(table, Change::kAdded, right.row(), right.row());
      inRight = right.next();
    } else {
      if (!sameValues(table, left.row(), right.row())) {
        printer.report(table, Change::kChanged, left.row(), right.row());
      }
      inLeft = left.next();
      inRight = right.next();
    }
  }
}

}  // namespace

int runDiff(const Options& options, std::ostream& out) {
  // Both sides are opened before the printer writes its heading, so a side that cannot be opened
  // leaves out untouched.
  const DiffSide a(options.sides.at(0));
  const DiffSide b(options.sides.at(1));
  DiffPrinter printer(out, options.json, a, b);
  for (const ExportTable& table : exportTables()) diffTable(table, a, b, printer);
  printer.end();
  return printer.count() == 0 ? kExitOk : kExitDiffers;
}

}  // namespace vaskcli
