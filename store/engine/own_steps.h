// Typed steps over the library's own statements, for the library's own
// questions: whether a row exists, how many rows there are up to a bound,
// the texts of a column, each row as SQLite gives it. Values are read from
// the row as they are (a whole number through sqlite3_column_int64) and
// nothing is put in the session's pool.
#ifndef VASK_STORE_ENGINE_OWN_STEPS_H_
#define VASK_STORE_ENGINE_OWN_STEPS_H_

#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "store/engine/own_statements.h"
#include "vask/data_store.h"

struct sqlite3_stmt;

namespace vaski {

// What a row visitor answers to stop at the row it was given, all well.
constexpr int kRowsEnough = -1;

// Runs the statement and calls visit(row) for each row: VASK_OK goes on,
// kRowsEnough stops there, another code stops and is answered. VASK_OK once
// the rows run out or suffice; otherwise the code the run ended with (on a
// store that is not open as the statement's list getter answers).
template <typename Visit>
int forEachRow(VaskiDataStore* store, const OwnStatement& statement,
               std::initializer_list<Arg> args, Visit&& visit) {
  using Visitor = std::remove_reference_t<Visit>;
  return store->ownRows(
      statement, args.begin(), static_cast<int>(args.size()),
      [](sqlite3_stmt* row, void* context) { return (*static_cast<Visitor*>(context))(row); },
      const_cast<void*>(static_cast<const void*>(&visit)));
}

// VASK_OK when the statement yields a row, VASK_ERR_NOT_FOUND when it
// yields none, or the run's code.
int rowExists(VaskiDataStore* store, const OwnStatement& statement,
              std::initializer_list<Arg> args);

// The number of rows, counted up to `most`, into *count (0 on failure);
// VASK_OK also for none.
int countRows(VaskiDataStore* store, int most, int* count, const OwnStatement& statement,
              std::initializer_list<Arg> args);

// The first column's texts, in order, into `texts`, as the statement's list
// would hold them: VASK_ERR_NOT_FOUND without a row, and a NULL cell ends
// them as it ends a null-terminated list. VASK_ERR_NO_MEMORY when a text
// cannot be had.
int columnTexts(VaskiDataStore* store, std::vector<std::string>& texts,
                const OwnStatement& statement, std::initializer_list<Arg> args);

// Cell `column` of a row as a whole number into *value: as it is stored
// when it is one, else read from its text as strtoll reads it (as these
// cells were always read), SQL NULL as 0. VASK_ERR_NO_MEMORY when the text
// cannot be had.
int wholeNumberCell(sqlite3_stmt* row, int column, long long* value);

// Reads the first column's texts whole (as columnTexts does), then calls
// visit(text) for each in order: the statement has ended before anything is
// changed on their account. VASK_OK goes on, kRowsEnough stops there,
// another code stops and is answered. VASK_OK also without a row.
template <typename Visit>
int forEachText(VaskiDataStore* store, const OwnStatement& statement,
                std::initializer_list<Arg> args, Visit&& visit) {
  std::vector<std::string> texts;
  const int rc = columnTexts(store, texts, statement, args);
  if (rc == VASK_ERR_NOT_FOUND) return VASK_OK;
  if (rc != VASK_OK) return rc;
  for (const std::string& text : texts) {
    const int visited = visit(text.c_str());
    if (visited == kRowsEnough) return VASK_OK;
    if (visited != VASK_OK) return visited;
  }
  return VASK_OK;
}

}  // namespace vaski

#endif  // VASK_STORE_ENGINE_OWN_STEPS_H_
