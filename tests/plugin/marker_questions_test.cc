// The commands' questions answered by point look-ups give the very decisions
// the whole-collection lists gave: one sequence of records and removes runs
// on two stores, one asking the lists (kept here as they were), the other
// the point look-ups, and every log line, every committed row and the
// commands' own flags must agree after each step.
#include "plugin/marker_questions.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "plugin/coexistence_performs.h"
#include "plugin/coexistence_session.h"
#include "plugin/store_boundary.h"
#include "support/marker_store.h"
#include "support/recording_log.h"
#include "support/result_codes.h"
#include "support/support_folder.h"
#include "vask/marker_collection.h"

namespace {

using vasktest::LogLine;
using vasktest::Rows;

// The decisions as the list getters make them.
class ListQuestions : public tesk::MarkerQuestions {
 public:
  bool recordedAsInstalled(vaskSession* session, const char* payloadID) const override {
    const char** members = nullptr;
    if (vaskGetCollectionPayloads(session, VASK_STATE_INSTALLED, MarkerCollectionID, &members) !=
            VASK_ERR_NOT_FOUND &&
        members != nullptr) {
      for (const char** member = members; *member != nullptr; ++member) {
        if (std::strcmp(*member, payloadID) == 0) return true;
      }
    }
    return false;
  }
  tesk::InstalledHolders installedHolders(vaskSession* session,
                                          const char* payloadID) const override {
    const char** holders = nullptr;
    int count = 0;
    const int rc = vaskGetPayloadCollections(session, VASK_STATE_INSTALLED, payloadID, &holders);
    if (rc == VASK_OK && holders != nullptr) {
      while (holders[count] != nullptr) ++count;
    }
    tesk::InstalledHolders answer;
    if (rc != VASK_OK && rc != VASK_ERR_NOT_FOUND) answer.failure = rc;
    answer.count = count > 1 ? 2 : count;
    if (count == 1) answer.first = holders[0];
    return answer;
  }
  bool markerLeftEmpty(vaskSession* session) const override {
    const char** members = nullptr;
    return vaskGetCollectionPayloads(session, VASK_STATE_ANY, MarkerCollectionID, &members) ==
           VASK_ERR_NOT_FOUND;
  }
};

// kClose calls neither commit nor rollback, so the changes are still pending when the session is
// closed.
enum class Finish { kCommit, kRollback, kClose };

// One command against the state the earlier steps left. An empty seed is skipped; otherwise it
// runs once for each store, so it must have the same effect on both.
struct Step {
  const char* name;
  std::function<void()> seed;  // run on each store before the command, committed
  bool record;                 // the write command, else the remove command
  const char* payload;
  Finish finish;
};

// Every committed row, times left out (two runs a second apart may differ
// there), link rows with their rowid (the order of equal times).
Rows everything(const std::string& dbPath) {
  Rows all;
  for (const char* sql :
       {"SELECT collectionID, collectionPayloadID FROM tolm_collection ORDER BY 1",
        "SELECT * FROM tolm_payload ORDER BY 1",
        "SELECT rowid, collectionID, payloadID, installState FROM tolm_collection_payload "
        "ORDER BY rowid",
        "SELECT * FROM tolm_payload_constraint ORDER BY 1, 2, 3",
        "SELECT * FROM upgraded_payloads ORDER BY 1"}) {
    // The query text goes in as a row of its own, marking where each table starts. Without it,
    // rows missing from one table and extra in the next could compare equal.
    all.push_back({sql});
    const Rows rows = vasktest::committedRows(dbPath, sql);
    all.insert(all.end(), rows.begin(), rows.end());
  }
  return all;
}

// One store and the questions its commands ask.
struct Side {
  const char* name;
  // Held by reference, so the questions object must outlive the side; the test declares its list
  // version first for that reason.
  const tesk::MarkerQuestions& questions;
  vasktest::SupportFolder folder;

  // The variable is process-wide and names the store that later opens and seeds work on, so
  // whichever side was selected last stays in effect.
  void use() const { setenv("VASK_SUPPORT_DIR", folder.path().c_str(), 1); }

  // Runs one step the way a command runs it: open, perform, finish, close.
  // Answers the log and needsCommit.
  std::pair<std::vector<LogLine>, bool> run(const Step& step) {
    // Must come before the seed and the open: the other side ran last, and without this both would
    // land in its store.
    use();
    if (step.seed) step.seed();
    vasktest::RecordingLog log;
    vaskSession* session = nullptr;
    EXPECT_VASK_OK(vaskOpenSession(&session)) << name;
    bool needsCommit = false;
    bool commitFailed = false;
    const std::string payload = step.payload;
    if (step.record) {
      const std::string family = "Family";
      const std::string product = std::string("Name of ") + step.payload;
      const std::string version = "1.0";
      const std::string signature = "Sig";
      // The questions argument is the one input that differs between the two sides, so a
      // difference in the outcome comes from the answers given.
      tesk::performRecord(log, session, {family, product, payload, version, signature}, needsCommit,
                          questions);
    } else {
      tesk::performRemove(log, session, payload, needsCommit, questions);
    }
    // A kClose step matches neither branch and goes straight to the close with its changes
    // pending.
    if (step.finish == Finish::kCommit) {
      tesk::commitCoexistence(log, payload, session, needsCommit, commitFailed);
    } else if (step.finish == Finish::kRollback) {
      tesk::rollBackCoexistence(log, payload, session);
    }
    // Reached on every path, so no step leaves its session open for the next one. The commit's
    // failure flag is handed on, and stays false when no commit was tried.
    tesk::closeCoexistence(log, payload, session, commitFailed);
    return {log.lines, needsCommit};
  }
};

const std::string kMarker = MarkerCollectionID;

// Order matters, since each step relies on what the ones before it left. P1 is recorded first so
// that the third step finds it there already, and P5 is rolled back before being recorded again
// and kept by the close. Moving or dropping a step changes which decision the later ones reach.
std::vector<Step> sequence() {
  using vasktest::StoreSeeder;
  return {
      {"first record makes the collection", nullptr, true, "P1", Finish::kCommit},
      {"second record", nullptr, true, "P2", Finish::kCommit},
      {"recorded already", nullptr, true, "P1", Finish::kCommit},
      {"in the marker collection, not installed", [] { StoreSeeder().payload(kMarker, "P3"); },
       true, "P3", Finish::kCommit},
      {"install state refused: pending until the close",
       [] {
         StoreSeeder().collection("other").payload("other", "X", {"P4"}).state("other", "X", 2);
       },
       true, "P4", Finish::kCommit},
      {"record rolled back", nullptr, true, "P5", Finish::kRollback},
      {"record kept by the close", nullptr, true, "P5", Finish::kClose},
      {"remove with members left", nullptr, false, "P2", Finish::kCommit},
      {"held by two collections",
       [] { StoreSeeder().payload("other", "P1").state("other", "P1", 2); }, false, "P1",
       Finish::kCommit},
      {"held by another collection only", nullptr, false, "X", Finish::kCommit},
      {"not in the store", nullptr, false, "NOPE", Finish::kCommit},
      {"linked, not installed", nullptr, false, "P4", Finish::kCommit},
      {"remove P3", nullptr, false, "P3", Finish::kCommit},
      {"remove P5 by the close", nullptr, false, "P5", Finish::kClose},
      {"last installed member goes, an uninstalled one stays",
       [] { StoreSeeder().state("other", "P1", 0); }, false, "P1", Finish::kCommit},
      {"last member goes with the collection",
       [] { StoreSeeder().state("other", "X", 0).state(kMarker, "P4", 2); }, false, "P4",
       Finish::kCommit},
      {"collection made again, kept by the close", nullptr, true, "P6", Finish::kClose},
      {"remove rolled back", nullptr, false, "P6", Finish::kRollback},
      {"remove of the last member kept by the close", nullptr, false, "P6", Finish::kClose},
      {"record into a store without the collection", nullptr, true, "P7", Finish::kCommit},
  };
}

TEST(MarkerQuestions, PointLookupsDecideAsTheWholeCollectionListsDid) {
  const ListQuestions lists;
  // Each side owns a separate folder, so neither store sees the other's changes and both begin in
  // the same state.
  Side listSide{"lists", lists, vasktest::SupportFolder()};
  Side pointSide{"point look-ups", tesk::pointLookups(), vasktest::SupportFolder()};
  for (Side* side : {&listSide, &pointSide}) {
    side->use();
    ASSERT_TRUE(side->folder.prepareStoreFolder()) << side->name;
  }
  bool collectionRemoved = false;
  for (const Step& step : sequence()) {
    const auto byLists = listSide.run(step);
    const auto byPoints = pointSide.run(step);
    // These checks do not stop the loop, so after a first mismatch the stores may differ and later
    // steps can fail as a consequence. The earliest step reported is the one to look at.
    EXPECT_EQ(byLists.first, byPoints.first) << step.name;
    EXPECT_EQ(byLists.second, byPoints.second) << step.name << ": needsCommit";
    EXPECT_EQ(everything(listSide.folder.dbPath()), everything(pointSide.folder.dbPath()))
        << step.name;
    // Guards against a sequence that agrees without ever reaching the empty-collection decision.
    // Reading one side's log is enough, because both logs were compared just above.
    for (const LogLine& line : byPoints.first) {
      if (line.text == "Successfully removed the marker collection") collectionRemoved = true;
    }
  }
  EXPECT_TRUE(collectionRemoved) << "the sequence never emptied the marker collection";
}

}  // namespace
