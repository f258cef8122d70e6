// What a data store keeps beside its public fields (VaskiDataStore's one
// private pointer), and the lease through which a statement is run. Private
// to the engine: the public class's layout does not move with them.
#ifndef VASK_STORE_ENGINE_STORE_EXTRAS_H_
#define VASK_STORE_ENGINE_STORE_EXTRAS_H_

#include <sqlite3.h>

#include <string>
#include <unordered_map>

#include "store/engine/answer_memory.h"
#include "store/engine/carver.h"
#include "store/engine/handed_texts.h"
#include "store/engine/own_statements.h"
#include "store/system/sqlite_handles.h"
#include "vask/vask.h"

namespace vaski {

// An own statement kept compiled for the session.
struct KeptStatement {
  Statement statement;
  bool inUse = false;  // stepping now: a second use compiles its own
};

struct StoreExtras {
  bool readOnly = false;
  bool accessAsSet = false;  // the open found owner and modes as the reset sets them
  unsigned accessReset = 0;  // the folder mode the constructor's access reset sets; 0: none
  std::unordered_map<const OwnStatement*, KeptStatement> statements;
  Carver carver;
  HandedTexts texts;     // single values and record cells
  AnswerMemory answers;  // the cells of the latest lists
  std::string question;  // the latest list question, built in place
  vaski::Cells cells;    // the latest list's cells, while it is read
};

// A statement ready to step: one kept compiled, or one owned for this run
// alone. Whatever way the run ends, a kept statement is reset and loses its
// bindings, so that it holds no lock and no caller's text.
struct Lease {
  sqlite3_stmt* statement = nullptr;
  KeptStatement* kept = nullptr;
  Statement own;

  Lease() = default;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() { finish(VASK_OK, false); }

  // The code that counts once the run is over. A statement whose step
  // failed is finalized rather than kept, as an uncached one would be.
  int finish(int code, bool stepFailed) noexcept {
    if (kept != nullptr) {
      KeptStatement* entry = kept;
      kept = nullptr;
      statement = nullptr;
      entry->inUse = false;
      if (stepFailed) return finalizeStatement(entry->statement, code);
      code = endedWith(sqlite3_reset(entry->statement.get()), code);
      sqlite3_clear_bindings(entry->statement.get());
      return code;
    }
    statement = nullptr;
    return own ? finalizeStatement(own, code) : code;
  }
};

}  // namespace vaski

#endif  // VASK_STORE_ENGINE_STORE_EXTRAS_H_
