/*
 * Turns the rows of one of the library's own statements into a plain C++ answer: a yes or no, a
 * bounded count, a list of texts or a whole number. The first three hand forEachRow a visitor that
 * captures local variables by reference, let the run finish, and then make their answer from those
 * variables and the run's code. A failed run's code goes back to the caller unchanged.
 * wholeNumberCell runs nothing itself: it reads a cell of the row a visitor was just given, so it
 * must be called while that visitor is running.
 */
#include "store/engine/own_steps.h"

#include <sqlite3.h>

#include <cstdlib>

namespace vaski {

// Stops at the first row, so the cost doesn't grow with the number of matches. forEachRow answers
// VASK_OK both when the rows run out and when the visitor stops it, so the flag is what tells a
// match from none.
int rowExists(VaskiDataStore* store, const OwnStatement& statement,
              std::initializer_list<Arg> args) {
  bool found = false;
  const int rc = forEachRow(store, statement, args, [&](sqlite3_stmt*) {
    found = true;
    return kRowsEnough;
  });
  // The run's code is looked at before the flag, so a store that could not be read is not reported
  // as a missing row.
  if (rc != VASK_OK) return rc;
  return found ? VASK_OK : VASK_ERR_NOT_FOUND;
}

// Adds one per row and asks for the next row only while the count is below the bound. With most =
// 2 and five matching rows, the first row gives 1 < 2 and goes on, the second gives 2 < 2, which
// is false, and stops: *count is 2 and means "two or more". A result below the bound is the exact
// number.
int countRows(VaskiDataStore* store, int most, int* count, const OwnStatement& statement,
              std::initializer_list<Arg> args) {
  int rows = 0;
  const int rc = forEachRow(store, statement, args,
                            [&](sqlite3_stmt*) { return ++rows < most ? VASK_OK : kRowsEnough; });
  *count = rc == VASK_OK ? rows : 0;
  // No rows gives VASK_OK with a count of 0, not VASK_ERR_NOT_FOUND as in rowExists and
  // columnTexts.
  return rc;
}

// Copies each text, because the pointer SQLite gives is good only until the statement moves on.
// Rows "a", NULL, "b" give a list holding just "a".
int columnTexts(VaskiDataStore* store, std::vector<std::string>& texts,
                const OwnStatement& statement, std::initializer_list<Arg> args) {
  // Emptied before the run, so a vector the caller uses again holds no older texts even when the
  // run fails at once.
  texts.clear();
  // Set for a NULL cell too: a single row holding NULL gives VASK_OK with an empty list, while no
  // row at all gives VASK_ERR_NOT_FOUND.
  bool any = false;
  bool ended = false;  // a NULL cell came: the rest is past the list's end
  const int rc = forEachRow(store, statement, args, [&](sqlite3_stmt* row) {
    any = true;
    const unsigned char* text = sqlite3_column_text(row, 0);
    if (text == nullptr) {
      // A null text for a non-NULL value means SQLite ran out of memory.
      if (sqlite3_column_type(row, 0) != SQLITE_NULL) return VASK_ERR_NO_MEMORY;
      // Goes on with VASK_OK instead of kRowsEnough, so the remaining rows are still stepped
      // through and an error among them still becomes the answer. Their texts are dropped.
      ended = true;
      return VASK_OK;
    }
    // The length is asked for after sqlite3_column_text, so it counts the bytes of the UTF-8 form.
    // Using it keeps zero bytes inside a text, though forEachText hands its visitor a C string,
    // which reads as ending at the first of them.
    if (!ended) {
      texts.emplace_back(reinterpret_cast<const char*>(text),
                         static_cast<std::size_t>(sqlite3_column_bytes(row, 0)));
    }
    return VASK_OK;
  });
  // After a failure the vector may hold the texts read before it, so a caller has to check the
  // code before using them, as forEachText does.
  if (rc != VASK_OK) return rc;
  return any ? VASK_OK : VASK_ERR_NOT_FOUND;
}

// Sets *value to 0 first, so an SQL NULL and a failure both leave 0 there, and only the code tells
// them apart.
int wholeNumberCell(sqlite3_stmt* row, int column, long long* value) {
  *value = 0;
  // The type is read before any text is asked for, because SQLite leaves the answer of
  // sqlite3_column_type undefined once a value has been converted.
  const int kind = sqlite3_column_type(row, column);
  if (kind == SQLITE_INTEGER) {
    *value = sqlite3_column_int64(row, column);
    return VASK_OK;
  }
  if (kind == SQLITE_NULL) return VASK_OK;
  // Text, floating-point and blob cells all come this way. strtoll takes the leading digits and
  // reports nothing about the rest: "12abc" gives 12, "abc" gives 0, a stored 2.5 is written as
  // "2.5" and gives 2, and a number too large for long long gives the nearest limit. Each of these
  // answers VASK_OK.
  const unsigned char* text = sqlite3_column_text(row, column);
  // A null text for a non-NULL value means SQLite ran out of memory.
  if (text == nullptr) return VASK_ERR_NO_MEMORY;
  *value = std::strtoll(reinterpret_cast<const char*>(text), nullptr, 10);
  return VASK_OK;
}

}  // namespace vaski
