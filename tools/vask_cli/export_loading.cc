/*
 * Loads a JSON export into a scratch SQLite database with the store's tables, so that a diff can
 * query it like any other side. The parser drives Loader through callbacks: they track the
 * position by depth, gather one record's fields into a row and insert it when the record ends, so
 * a single record is held at a time. loadExport creates the tables before Loader prepares its
 * inserts, and commits only after the parse has ended and the format and version have been
 * accepted.
 */
#include "vask_cli/export_loading.h"

#include <unistd.h>
#include <vask/vask.h>

#include <cstdint>
#include <ext/stdio_filebuf.h>
#include <istream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <variant>
#include <vector>

#include "vask_cli/commands.h"
#include "vask_cli/export_tables.h"
#include "vask_cli/output.h"
#include "vask_cli/results.h"
#include "vask_cli/statement.h"

namespace vaskcli {

namespace {

using Value = std::variant<std::monostate, std::int64_t, std::string>;

struct StatementCloser {
  void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};

// Follows the document as it is parsed: the top object's members (depth
// 1), and in each list of exportTables() (depth 2) the records (depth 3),
// inserted as each ends.
class Loader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit Loader(sqlite3* db) : db_(db) {
    for (const ExportTable& list : exportTables()) {
      std::string columns;
      std::string places;
      for (const ExportColumn& field : list.columns) {
        columns += std::string(columns.empty() ? "" : ", ") + field.column;
        places += places.empty() ? "?" : ", ?";
      }
      const std::string sql =
          std::string("INSERT INTO ") + list.table + " (" + columns + ") VALUES (" + places + ")";
      sqlite3_stmt* raw = nullptr;
      if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) failed_ = true;
      // Added even when the prepare failed, as a null entry: list_ indexes both exportTables() and
      // inserts_, so the two must stay in step.
      inserts_.emplace_back(raw);
    }
  }

  bool failed() const { return failed_; }
  const std::optional<std::string>& format() const { return format_; }
  const std::optional<std::int64_t>& version() const { return version_; }

  bool null() override { return value(std::monostate{}); }
  bool boolean(bool) override { return value(std::monostate{}); }
  bool number_integer(number_integer_t v) override { return value(std::int64_t{v}); }
  // The parser sends integers without a minus sign here and negative ones to number_integer, so a
  // version of 1 arrives this way.
  bool number_unsigned(number_unsigned_t v) override { return value(static_cast<std::int64_t>(v)); }
  bool number_float(number_float_t, const string_t& text) override { return value(text); }
  bool string(string_t& v) override { return value(v); }
  bool binary(binary_t&) override { return value(std::monostate{}); }
  bool start_object(std::size_t) override {
    ++depth_;
    if (depth_ == 3 && list_ >= 0) {
      // Every field starts as null, so one the record leaves out is stored as NULL and not with
      // the previous record's value.
      row_.assign(exportTables()[static_cast<std::size_t>(list_)].columns.size(), Value{});
    }
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ == 1) {
      topKey_ = k;
    } else if (depth_ == 3 && list_ >= 0) {
      // The field's column, or none for a field the table does not keep.
      field_ = -1;
      const auto& fields = exportTables()[static_cast<std::size_t>(list_)].columns;
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (k == fields[i].field) field_ = static_cast<int>(i);
      }
    }
    return true;
  }
  bool end_object() override {
    // Returning false stops the parse; failed_, set by insert, tells this apart from a malformed
    // document.
    if (depth_ == 3 && list_ >= 0 && !insert()) return false;
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    ++depth_;
    if (depth_ == 2) {
      // Stays -1 for a list that belongs to no table, whose records are then passed over.
      list_ = -1;
      for (std::size_t i = 0; i < exportTables().size(); ++i) {
        if (topKey_ == exportTables()[i].list) list_ = static_cast<int>(i);
      }
    }
    return true;
  }
  bool end_array() override {
    if (depth_ == 2) list_ = -1;
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // Keeps a value only at the two depths that matter. A format or version of another type is
  // ignored: a version written as the text "1" leaves version_ empty, and loadExport refuses the
  // document.
  bool value(Value v) {
    if (depth_ == 1) {
      if (topKey_ == "format" && std::holds_alternative<std::string>(v)) {
        format_ = std::get<std::string>(v);
      }
      if (topKey_ == "version" && std::holds_alternative<std::int64_t>(v)) {
        version_ = std::get<std::int64_t>(v);
      }
    } else if (depth_ == 3 && list_ >= 0 && field_ >= 0) {
      row_[static_cast<std::size_t>(field_)] = std::move(v);
    }
    return true;
  }

  bool insert() {
    sqlite3_stmt* s = inserts_[static_cast<std::size_t>(list_)].get();
    const ExportTable& list = exportTables()[static_cast<std::size_t>(list_)];
    for (std::size_t i = 0; i < list.columns.size(); ++i) {
      const int place = static_cast<int>(i) + 1;
      const Value& value = row_[i];
      if (std::holds_alternative<std::monostate>(value)) {
        sqlite3_bind_null(s, place);
      } else if (const auto* n = std::get_if<std::int64_t>(&value)) {
        sqlite3_bind_int64(s, place, *n);
      } else {
        const std::string& text = std::get<std::string>(value);
        // SQLITE_STATIC makes no copy, so the text in row_ has to stay unchanged until the step
        // below is done. Each insert binds every place anew, so pointers left from the last record
        // are not read.
        sqlite3_bind_text(s, place, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
      }
    }
    const bool done = sqlite3_step(s) == SQLITE_DONE;
    sqlite3_reset(s);
    if (!done) failed_ = true;
    return done;
  }

  sqlite3* db_;
  std::vector<std::unique_ptr<sqlite3_stmt, StatementCloser>> inserts_;
  bool failed_ = false;
  int depth_ = 0;
  int list_ = -1;
  std::string topKey_;
  int field_ = -1;
  std::vector<Value> row_;
  std::optional<std::string> format_;
  std::optional<std::int64_t> version_;
};

}  // namespace

Failure notComparable(const std::string& path, const std::string& why) {
  return Failure::told(std::string(kComparing) + ": " + escapeText(path) + " " + why, VASK_ERR_IO,
                       kExitNotAStore);
}

Connection loadExport(const std::string& path, int fd) {
  // A temporary database on disk, gone with the connection: memory stays
  // flat whatever the size of the export.
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2("", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Connection db(raw);
  if (opened != SQLITE_OK) throw Failure(kComparing, resultCodeFor(opened));
  // A scratch database that dies with the connection needs no journal to
  // roll back and no sync to outlast a crash.
  sqlite3_exec(db.get(), "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF", nullptr, nullptr,
               nullptr);
  for (const ExportTable& list : exportTables()) {
    if (sqlite3_exec(db.get(), list.create, nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw Failure(kComparing, VASK_ERR_DB);
    }
  }
  // One transaction around all the rows, so that they are not committed one by one.
  sqlite3_exec(db.get(), "BEGIN", nullptr, nullptr, nullptr);
  // The descriptor's own copy, read through a buffer: the parser takes its
  // characters one at a time.
  const int copy = ::dup(fd);
  // A duplicate shares its file offset with fd, so this moves the caller's too; the parse has to
  // begin at the first byte.
  if (copy < 0 || ::lseek(copy, 0, SEEK_SET) != 0) {
    if (copy >= 0) ::close(copy);
    throw notComparable(path, "cannot be read");
  }
  // The buffer takes over the copy and closes it, while fd stays open for its owner.
  __gnu_cxx::stdio_filebuf<char> buffer(copy, std::ios::in, 1 << 16);
  std::istream in(&buffer);
  // Declared after db, so on a throw its statements are finalized before the connection closes.
  Loader loader(db.get());
  const bool parsed = !loader.failed() && nlohmann::json::sax_parse(in, &loader);
  // Asked first, because a failed insert also ends the parse early and would otherwise be reported
  // as a file that is no export.
  if (loader.failed())
    throw Failure(std::string(kComparing) + ": the export cannot be loaded", VASK_ERR_DB);
  if (!parsed || loader.format() != std::optional<std::string>("vask-export")) {
    throw notComparable(path, "is neither an SQLite database nor a vask export");
  }
  // With kExportVersion at 1, version 1 passes and 2 does not; a missing version is refused before
  // it is read.
  if (!loader.version() || *loader.version() > kExportVersion) {
    throw notComparable(path, "is a vask export of a version this vask does not read");
  }
  if (sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw Failure(std::string(kComparing) + ": the export cannot be loaded", VASK_ERR_DB);
  }
  return db;
}

}  // namespace vaskcli
