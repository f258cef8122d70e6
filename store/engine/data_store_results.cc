// The data store's answers: single values, lists and records copied into
// the pool, each text shared with an equal one handed out before.
#include <sqlite3.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "store/engine/answer_memory.h"
#include "store/engine/carver.h"
#include "store/engine/decimal_text.h"
#include "store/engine/list_questions.h"
#include "store/engine/own_steps.h"
#include "store/engine/static_results.h"
#include "store/engine/store_extras.h"
#include "vask/data_store.h"

namespace {

using vaski::Arg;
using vaski::Cell;
using vaski::Lease;
using vaski::OwnStatement;

}  // namespace

const char* VaskiDataStore::columnText(sqlite3_stmt* statement, int column, bool* failed) {
  const char* text = nullptr;
  std::size_t length = 0;
  char digits[vaski::kDigitsSize];
  const int kind = sqlite3_column_type(statement, column);
  if (kind == SQLITE_NULL) return nullptr;
  if (kind == SQLITE_INTEGER) {
    // The digits SQLite would give, written here: SQLite would allocate a
    // text of its own for them.
    text = vaski::decimal(sqlite3_column_int64(statement, column), digits);
    length = vaski::digitsLength(text, digits);
  } else {
    text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    // A null text for a non-NULL value means SQLite ran out of memory.
    if (text == nullptr) {
      *failed = true;
      return nullptr;
    }
    length = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
  }
  const char* copy = nullptr;
  if (extras_) {
    copy = extras_->texts.share(extras_->carver, pool, text, length);
  } else if (char* block = static_cast<char*>(pool.malloc(length + 1))) {
    std::memcpy(block, text, length);
    block[length] = '\0';
    copy = block;
  }
  if (copy == nullptr) *failed = true;
  return copy;
}

int VaskiDataStore::runSingle(Lease& lease, const char** value) {
  *value = nullptr;
  if (lease.statement == nullptr) return VASK_ERR_DB;
  const int step = sqlite3_step(lease.statement);
  if (step == SQLITE_ROW) {
    bool failed = false;
    *value = columnText(lease.statement, 0, &failed);
    return lease.finish(failed ? VASK_ERR_NO_MEMORY : VASK_OK, false);
  }
  if (step == SQLITE_DONE) return lease.finish(VASK_ERR_NOT_FOUND, false);
  return lease.finish(vaskiSQLiteErrorMap(step), true);
}

int VaskiDataStore::querySingle(const char** value, const char* format, ...) {
  if (value == nullptr) return VASK_ERR_INVALID_ARG;
  *value = vaski::kEmptyString;
  va_list args;
  va_start(args, format);
  Lease lease;
  const int rc = acquireFormatted(lease, format, args, nullptr);
  va_end(args);
  return rc != VASK_OK ? rc : runSingle(lease, value);
}

int VaskiDataStore::ownSingle(const char** value, const OwnStatement& statement, const Arg* args,
                              int count) {
  if (value == nullptr) return VASK_ERR_INVALID_ARG;
  *value = vaski::kEmptyString;
  Lease lease;
  const int rc = acquireOwn(lease, statement, args, count);
  if (rc != VASK_OK) return rc;
  return runSingle(lease, value);
}

namespace {

// True when the pool text `earlier` holds exactly the `length` bytes at
// `text`. The earlier text is read no further than its terminator.
inline bool sameText(const char* earlier, const char* text, std::size_t length) {
  if (std::strncmp(earlier, text, length) != 0) return false;
  // A zero inside `text` would have ended the comparison early.
  if (std::memchr(text, '\0', length) != nullptr) return false;
  return earlier[length] == '\0';
}

// One cell of a list row: the text the list handed out last time at the
// same place (give or take the rows that came or went before it, which
// *shift follows) when it reads the same, else a new copy of the pool.
// Sets *failed when the text cannot be had.
Cell listCell(sqlite3_stmt* statement, int column, const vaski::Cells* before, std::size_t at,
              std::ptrdiff_t* shift, vaski::Carver* carver, VaskiPool& pool, bool* failed) {
  // The text first: a list's columns hold texts, and asking for the type
  // as well would cost each cell one more call into SQLite.
  const char* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  if (text == nullptr) {
    // A null text for a non-NULL value means SQLite ran out of memory.
    if (sqlite3_column_type(statement, column) != SQLITE_NULL) *failed = true;
    return nullptr;
  }
  const auto length = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
  if (before != nullptr) {
    // The earlier texts of a long list are far from the cache: ask for the
    // one a few rows on while this one is compared.
    const std::size_t ahead = at + static_cast<std::size_t>(*shift) + 8;
    if (ahead < before->size()) __builtin_prefetch((*before)[ahead]);
    // Where it stood before, then one further (a row went or moved away),
    // then one nearer (a row came).
    for (const std::ptrdiff_t step : {0, 1, -1}) {
      const std::ptrdiff_t place = static_cast<std::ptrdiff_t>(at) + *shift + step;
      if (place < 0 || place >= static_cast<std::ptrdiff_t>(before->size())) continue;
      const Cell earlier = (*before)[static_cast<std::size_t>(place)];
      if (earlier != nullptr && sameText(earlier, text, length)) {
        *shift += step;
        return earlier;
      }
    }
  }
  char* copy = static_cast<char*>(carver != nullptr ? carver->carve(pool, length + 1)
                                                    : pool.malloc(length + 1));
  if (copy == nullptr) {
    *failed = true;
    return nullptr;
  }
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// Steps through every row, gathering its cells (each shared with `before`
// where it reads the same) into `cells`, and answers the last step's
// code. Stops at a cell that cannot be had, with *failed set. Throws
// std::bad_alloc when the cells cannot grow.
int gatherCells(sqlite3_stmt* statement, const vaski::Cells* before, vaski::Carver* carver,
                VaskiPool& pool, vaski::Cells& cells, bool* failed) {
  int step;
  std::ptrdiff_t shift = 0;
  while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
    const int columns = sqlite3_column_count(statement);
    for (int column = 0; column < columns && !*failed; ++column) {
      cells.push(listCell(statement, column, before, cells.size(), &shift, carver, pool, failed));
    }
    if (*failed) break;
  }
  return step;
}

// The gathered cells as a null-terminated list of the pool into *values:
// VASK_ERR_NO_MEMORY and null when it cannot be had.
int handOutList(const vaski::Cells& cells, vaski::Carver* carver, VaskiPool& pool,
                const char*** values) {
  const std::size_t bytes = (cells.size() + 1) * sizeof(const char*);
  void* block = carver != nullptr ? carver->carve(pool, bytes) : pool.malloc(bytes);
  if (block == nullptr) {
    *values = nullptr;
    return VASK_ERR_NO_MEMORY;
  }
  const char** list = static_cast<const char**>(block);
  cells.copyTexts(list);
  list[cells.size()] = nullptr;
  *values = list;
  return VASK_OK;
}

}  // namespace

int VaskiDataStore::runList(Lease& lease, const char*** values, const std::string* question) {
  if (lease.statement == nullptr) return VASK_ERR_DB;
  const vaski::Cells* before =
      extras_ && question != nullptr ? extras_->answers.find(*question) : nullptr;
  vaski::Carver* carver = extras_ ? &extras_->carver : nullptr;
  int code = VASK_OK;
  bool stepFailed = false;
  // The cells are gathered in a buffer the store keeps: a long list asked
  // for again finds its room ready instead of growing it anew.
  vaski::Cells spareCells;
  vaski::Cells& cells = extras_ ? extras_->cells : spareCells;
  cells.clear();
  try {
    bool failed = false;
    const int step = gatherCells(lease.statement, before, carver, pool, cells, &failed);
    if (failed) {
      *values = nullptr;
      code = VASK_ERR_NO_MEMORY;
    } else if (step == SQLITE_DONE && cells.size() == 0) {
      code = VASK_ERR_NOT_FOUND;
    } else if (step == SQLITE_DONE) {
      code = handOutList(cells, carver, pool, values);
    } else {
      code = vaskiSQLiteErrorMap(step);
      stepFailed = true;
    }
  } catch (...) {
    // The temporary list itself could not grow.
    *values = nullptr;
    code = VASK_ERR_NO_MEMORY;
  }
  code = lease.finish(code, stepFailed);
  if (code == VASK_OK && extras_ && question != nullptr && !question->empty()) {
    extras_->answers.keep(*question, cells);
  }
  return code;
}

int VaskiDataStore::queryList(const char*** values, const char* format, ...) {
  if (values == nullptr) return VASK_ERR_INVALID_ARG;
  *values = vaski::emptyList();
  std::string spare;
  std::string& question = extras_ ? extras_->question : spare;
  question.clear();
  va_list args;
  va_start(args, format);
  Lease lease;
  const int rc = acquireFormatted(lease, format, args, &question);
  va_end(args);
  return rc != VASK_OK ? rc : runList(lease, values, &question);
}

int VaskiDataStore::ownList(const char*** values, const OwnStatement& statement, const Arg* args,
                            int count) {
  if (values == nullptr) return VASK_ERR_INVALID_ARG;
  *values = vaski::emptyList();
  Lease lease;
  const int rc = acquireOwn(lease, statement, args, count);
  if (rc != VASK_OK) return rc;
  std::string spare;
  std::string& question = extras_ ? extras_->question : spare;
  if (!vaski::ownQuestion(question, statement, args, count)) question.clear();
  return runList(lease, values, &question);
}

int VaskiDataStore::ownRecord(const char** cells, int columns, const OwnStatement& statement,
                              const Arg* args, int count) {
  if (cells == nullptr) return VASK_ERR_INVALID_ARG;
  Lease lease;
  const int rc = acquireOwn(lease, statement, args, count);
  if (rc != VASK_OK) return rc;
  if (lease.statement == nullptr) return VASK_ERR_DB;
  const int step = sqlite3_step(lease.statement);
  if (step == SQLITE_DONE) return lease.finish(VASK_ERR_NOT_FOUND, false);
  if (step != SQLITE_ROW) return lease.finish(vaskiSQLiteErrorMap(step), true);
  if (sqlite3_column_count(lease.statement) != columns) return lease.finish(VASK_ERR_DB, false);
  bool failed = false;
  for (int column = 0; column < columns && !failed; ++column) {
    cells[column] = columnText(lease.statement, column, &failed);
  }
  return lease.finish(failed ? VASK_ERR_NO_MEMORY : VASK_OK, false);
}

int VaskiDataStore::ownRows(const OwnStatement& statement, const Arg* args, int count,
                            int (*visit)(sqlite3_stmt* row, void* context), void* context) {
  Lease lease;
  const int rc = acquireOwn(lease, statement, args, count);
  if (rc != VASK_OK) return rc;
  if (lease.statement == nullptr) return VASK_ERR_DB;
  int step;
  while ((step = sqlite3_step(lease.statement)) == SQLITE_ROW) {
    const int visited = visit(lease.statement, context);
    if (visited == vaski::kRowsEnough) return lease.finish(VASK_OK, false);
    if (visited != VASK_OK) return lease.finish(visited, false);
  }
  if (step == SQLITE_DONE) return lease.finish(VASK_OK, false);
  return lease.finish(vaskiSQLiteErrorMap(step), true);
}

void* VaskiDataStore::allocBuffer(unsigned long size) { return pool.malloc(size); }
