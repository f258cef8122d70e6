// Many installer processes writing the store at once: every transaction
// that a writer saw committed is in the store afterwards, every one it
// rolled back is not, and the file is sound. Sixteen installers driving the
// plug-in's commands at once, each committing in turn, all get through
// within the busy timeout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/store_generator.h"
#include "reliability/reliability.h"
#include "store/interface/session.h"
#include "support/raw_db.h"
#include "support/recording_log.h"
#include "support/result_codes.h"
#include "support/schema_facts.h"
#include "support/temp_support_dir.h"
#include "support/unit_of_work.h"
#include "vask/marker_collection.h"
#include "vask/remove_payload_data_command.h"
#include "vask/vask.h"
#include "vask/write_payload_data_command.h"

namespace {

using vasktest::Child;

constexpr int kWriters = 16;
constexpr int kAttemptsPerTransaction = 200;
// A session is closed and opened again at least this often, so that opens
// (schema check, owner and modes) meet the other writers too.
constexpr int kTransactionsPerSession = 5;

// Every install-state change scans the link and constraint tables, so a
// transaction costs more as the store grows: CI holds 16 x 150, the soak run
// the full 16 x 500.
int transactionsPerWriter() { return vasktest::soak() ? 500 : 150; }

enum class Ending { kCommit, kRollback, kCloseCommits };

// Fixed by writer and number, so the parent knows what must be there.
Ending endingOf(int writer, int txn) {
  switch ((writer * 7 + txn * 3) % 10) {
    case 0:
    case 1:
      return Ending::kRollback;
    case 2:
    case 3:
      return Ending::kCloseCommits;
    default:
      return Ending::kCommit;
  }
}

std::string collectionOf(int writer, int txn) {
  return "load-w" + std::to_string(writer) + "-c" + std::to_string(txn % 3);
}
std::string basePayload(int writer, int txn) {
  return "load-w" + std::to_string(writer) + "-b" + std::to_string(txn);
}
std::string upgradePayload(int writer, int txn) {
  return "load-w" + std::to_string(writer) + "-u" + std::to_string(txn);
}

// What a writer tells the parent when it is done.
struct Report {
  int committed = 0;
  int rolledBack = 0;
  int closedWithPending = 0;
  int busyRetries = 0;
  int failures = 0;
  int failedTxn = -1;
  int failedCode = 0;
  char failedStep[32] = {};
};

// One unit of work; the step of a failure is named.
int writeUnit(vaskSession* session, int writer, int txn, const char** step) {
  const std::string collection = collectionOf(writer, txn);
  return vasktest::writeUnitOfWork(
      session,
      {collection, "{" + collection + "}", "Load", basePayload(writer, txn),
       "1." + std::to_string(txn), upgradePayload(writer, txn), "2." + std::to_string(txn)},
      step);
}

class Writer {
 public:
  Writer(int index, int transactions)
      : index_(index), transactions_(transactions), random_(static_cast<unsigned>(index) * 7919u) {}

  Report run() {
    for (int txn = 0; txn < transactions_; ++txn) {
      if (!runTransaction(txn)) break;
    }
    if (session_ != nullptr) {
      int rc = vaskCloseSession(session_);
      session_ = nullptr;
      if (rc != VASK_OK) fail(transactions_, rc, "final close");
    }
    return report_;
  }

 private:
  bool runTransaction(int txn) {
    const Ending ending = endingOf(index_, txn);
    for (int attempt = 0; attempt < kAttemptsPerTransaction; ++attempt) {
      if (attempt > 0) backOff(attempt);
      const char* step = "open";
      int rc = ensureSession();
      if (rc == VASK_ERR_BUSY) {
        ++report_.busyRetries;
        continue;
      }
      if (rc != VASK_OK) return fail(txn, rc, step);

      rc = writeUnit(session_, index_, txn, &step);
      if (rc == VASK_OK) rc = finish(ending, &step);
      if (rc == VASK_OK) {
        if (ending == Ending::kRollback) {
          ++report_.rolledBack;
        } else {
          ++report_.committed;
          if (ending == Ending::kCloseCommits) ++report_.closedWithPending;
        }
        if (++inSession_ >= kTransactionsPerSession) closeSession();
        return true;
      }
      if (rc != VASK_ERR_BUSY) return fail(txn, rc, step);
      // Start the whole transaction again from a clean state.
      ++report_.busyRetries;
      if (session_ != nullptr && vaskSessionRollback(session_) != VASK_OK) closeSession();
    }
    return fail(txn, VASK_ERR_BUSY, "retries exhausted");
  }

  int ensureSession() {
    if (session_ != nullptr) return VASK_OK;
    inSession_ = 0;
    return vaskOpenSession(&session_);
  }

  void closeSession() {
    if (session_ != nullptr) vaskCloseSession(session_);
    session_ = nullptr;
  }

  int finish(Ending ending, const char** step) {
    switch (ending) {
      case Ending::kCommit:
        *step = "commit";
        return vaskSessionCommit(session_);
      case Ending::kRollback:
        *step = "rollback";
        return vaskSessionRollback(session_);
      case Ending::kCloseCommits: {
        *step = "close with changes pending";
        vaskSession* closing = session_;
        session_ = nullptr;
        // A close whose commit failed has lost the changes; the handle is
        // gone either way, the retry opens a new one.
        return vaskCloseSession(closing);
      }
    }
    return VASK_ERR_FAILED;
  }

  void backOff(int attempt) {
    const long ceiling = 1000L << std::min(attempt, 6);  // up to 64 ms
    std::uniform_int_distribution<long> pause(0, ceiling);
    vasktest::sleepMicros(pause(random_));
  }

  bool fail(int txn, int code, const char* step) {
    ++report_.failures;
    if (report_.failedTxn < 0) {
      report_.failedTxn = txn;
      report_.failedCode = code;
      std::snprintf(report_.failedStep, sizeof report_.failedStep, "%s", step);
    }
    return false;
  }

  int index_;
  int transactions_;
  std::mt19937 random_;
  vaskSession* session_ = nullptr;
  int inSession_ = 0;
  Report report_;
};

class LoadTest : public vasktest::PreparedStoreTest {};

// Processes that start their work at the same moment: each waits at one
// gate, runs its body and sends back the report the body gives.
template <typename Report>
class GatedProcesses {
 public:
  // False when a pipe or a process could not be made.
  bool start(int count, const std::function<Report(int)>& body) {
    if (!gate_.ok()) return false;
    for (int index = 0; index < count; ++index) {
      reports_.push_back(std::make_unique<vasktest::Pipe>());
      if (!reports_.back()->ok()) return false;
      const int reportFd = reports_.back()->writeEnd();
      const int gateFd = gate_.readEnd();
      const int gateWriteFd = gate_.writeEnd();
      children_.push_back(std::make_unique<Child>([=] {
        ::close(gateWriteFd);
        char ignored;
        while (::read(gateFd, &ignored, 1) < 0 && errno == EINTR) {
        }
        const Report report = body(index);
        return vasktest::writeAll(reportFd, &report, sizeof report) ? 0 : 3;
      }));
      if (!children_.back()->started()) return false;
      reports_.back()->closeWrite();
    }
    return true;
  }
  // Opens the gate: every process sees the end of the file at once.
  void open() { gate_.closeWrite(); }
  // The report of process `index`, once it has ended; false when it sent
  // none. *status is its exit status.
  bool reportOf(int index, Report* report, int* status) {
    const bool got = vasktest::readAll(reports_[index]->readEnd(), report, sizeof *report);
    *status = children_[index]->result();
    return got;
  }

 private:
  vasktest::Pipe gate_;
  std::vector<std::unique_ptr<vasktest::Pipe>> reports_;
  std::vector<std::unique_ptr<Child>> children_;
};

std::set<std::vector<std::string>> rowSet(vasktest::RawDb& db, const std::string& sql) {
  auto rows = db.rows(sql);
  return {rows.begin(), rows.end()};
}

TEST_F(LoadTest, ConcurrentWritersLoseNothingAndKeepNoRolledBackChange) {
  const int transactions = transactionsPerWriter();
  const struct timespec started = vasktest::monotonicNow();

  // Every writer starts at the same moment, on a store that does not exist
  // yet: the first opens race to create it as well.
  GatedProcesses<Report> writers;
  ASSERT_TRUE(writers.start(kWriters, [transactions](int w) {
    Writer writer(w, transactions);
    return writer.run();
  }));
  writers.open();

  Report total;
  for (int w = 0; w < kWriters; ++w) {
    Report report;
    int status = -1;
    const bool got = writers.reportOf(w, &report, &status);
    EXPECT_EQ(0, status) << "writer " << w;
    ASSERT_TRUE(got) << "writer " << w << " sent no report";
    EXPECT_EQ(0, report.failures) << "writer " << w << " failed at transaction " << report.failedTxn
                                  << " (" << report.failedStep
                                  << "): " << vasktest::resultName(report.failedCode);
    total.committed += report.committed;
    total.rolledBack += report.rolledBack;
    total.closedWithPending += report.closedWithPending;
    total.busyRetries += report.busyRetries;
  }
  const double elapsed = vasktest::secondsSince(started);
  std::printf(
      "[ figures  ] %d writers x %d transactions: %d committed (%d by close), %d rolled "
      "back, %d busy retries, %.1f s\n",
      kWriters, transactions, total.committed, total.closedWithPending, total.rolledBack,
      total.busyRetries, elapsed);

  // What must be there, from the writers' fixed plans.
  std::set<std::vector<std::string>> payloads, links, upgrades, collections;
  int expectedCommitted = 0;
  for (int w = 0; w < kWriters; ++w) {
    for (int t = 0; t < transactions; ++t) {
      if (endingOf(w, t) == Ending::kRollback) continue;
      ++expectedCommitted;
      const std::string c = collectionOf(w, t), b = basePayload(w, t), u = upgradePayload(w, t);
      payloads.insert({b, "Load", "base", "1." + std::to_string(t), "sig"});
      payloads.insert({u, "Load", "upgrade", "2." + std::to_string(t), "sig"});
      links.insert({c, b, "2"});
      links.insert({c, u, "2"});
      upgrades.insert({b, u});
      collections.insert({c, "{" + c + "}"});
    }
  }
  EXPECT_EQ(expectedCommitted, total.committed);

  vasktest::RawDb db(support_.dbPath(), true);
  ASSERT_TRUE(db.ok());
  EXPECT_EQ("ok", vasktest::integrityCheck(db.handle()));
  EXPECT_EQ(payloads, rowSet(db,
                             "SELECT payloadID, productFamily, productName, version, "
                             "signature FROM tolm_payload"));
  EXPECT_EQ(links, rowSet(db,
                          "SELECT collectionID, payloadID, installState FROM "
                          "tolm_collection_payload"));
  EXPECT_EQ(upgrades,
            rowSet(db, "SELECT payloadIDOriginal, payloadIDUpgraded FROM upgraded_payloads"));
  EXPECT_EQ(collections, rowSet(db,
                                "SELECT collectionID, collectionPayloadID FROM "
                                "tolm_collection"));
  // The racing first opens made the schema exactly once.
  const vasktest::SchemaFacts& schema = vasktest::newestSchema();
  EXPECT_EQ(std::set<std::vector<std::string>>(schema.metaRows.begin(), schema.metaRows.end()),
            rowSet(db, "SELECT key, value FROM pcd_meta"));
  EXPECT_EQ(std::to_string(schema.tables),
            db.scalar("SELECT count(*) FROM sqlite_master WHERE type = 'table'"));
  EXPECT_EQ(std::to_string(schema.triggers),
            db.scalar("SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"));

  // The library reads the same back.
  vaskSession* session = nullptr;
  ASSERT_VASK_OK(vaskOpenSession(&session));
  const char** installed = nullptr;
  ASSERT_VASK_OK(vaskGetPayloads(session, VASK_STATE_INSTALLED, &installed));
  size_t count = 0;
  while (installed[count] != nullptr) ++count;
  EXPECT_EQ(payloads.size(), count);
  EXPECT_VASK_OK(vaskCloseSession(session));
}

// What an installer process tells the parent when it is done.
struct InstallerReport {
  int transactions = 0;
  int failures = 0;  // level-3 lines
  char firstFailure[200] = {};
};

std::string installerPayload(int installer, int txn) {
  return "inst-w" + std::to_string(installer) + "-p" + std::to_string(txn);
}

// Every fifth transaction removes what the one before it recorded.
bool removesPrevious(int txn) { return txn % 5 == 4; }

// One installer: each transaction is one plug-in command made, performed,
// committed and deleted, as a host runs it, with no retry.
InstallerReport runInstaller(int installer, int transactions) {
  InstallerReport report;
  vasktest::RecordingLog log;
  for (int txn = 0; txn < transactions; ++txn) {
    log.lines.clear();
    {
      std::unique_ptr<TeskCommand> command;
      if (removesPrevious(txn)) {
        command = std::make_unique<TeskVASKRemovePayloadDataCommand>(
            log, installerPayload(installer, txn - 1));
      } else {
        command = std::make_unique<TeskVASKWritePayloadDataCommand>(
            log, "Family", "Name", installerPayload(installer, txn), "1.0", "Sig");
      }
      command->Perform();
      command->Commit();
    }
    ++report.transactions;
    for (const vasktest::LogLine& line : log.lines) {
      if (line.level != 3) continue;
      if (report.failures++ == 0) {
        std::snprintf(report.firstFailure, sizeof report.firstFailure, "transaction %d: %s", txn,
                      line.text.c_str());
      }
    }
  }
  return report;
}

class InstallersTest : public vasktest::PreparedStoreTest,
                       public ::testing::WithParamInterface<long> {};

// CI runs 16 x 25 on a store of 1,000 payloads; the soak run 16 x 200 on
// stores of 10,000 and 100,000 (the same test, its sizes skipped in CI).
TEST_P(InstallersTest, SixteenAtOnceAllGetThroughWithoutARetry) {
  const long size = GetParam();
  if (size > 1000 && !vasktest::soak()) GTEST_SKIP() << "soak run only (VASK_SOAK=1)";
  const int transactions = vasktest::soak() ? 200 : 25;
  ASSERT_TRUE(vaskbench::generateMarkerStore(support_.dbPath(), size));

  GatedProcesses<InstallerReport> installers;
  ASSERT_TRUE(
      installers.start(kWriters, [transactions](int w) { return runInstaller(w, transactions); }));
  const struct timespec started = vasktest::monotonicNow();
  installers.open();

  int failures = 0;
  for (int w = 0; w < kWriters; ++w) {
    InstallerReport report;
    int status = -1;
    const bool got = installers.reportOf(w, &report, &status);
    EXPECT_EQ(0, status) << "installer " << w;
    ASSERT_TRUE(got) << "installer " << w << " sent no report";
    EXPECT_EQ(transactions, report.transactions) << "installer " << w;
    EXPECT_EQ(0, report.failures) << "installer " << w << ", first at " << report.firstFailure;
    failures += report.failures;
  }
  const double elapsed = vasktest::secondsSince(started);
  std::printf(
      "[ figures  ] %d installers x %d plug-in transactions on a store of %ld: %d failed, "
      "%.1f s, %.0f transactions/s\n",
      kWriters, transactions, size, failures, elapsed, kWriters * transactions / elapsed);

  std::set<std::vector<std::string>> expected;
  for (int w = 0; w < kWriters; ++w) {
    for (int t = 0; t < transactions; ++t) {
      const bool removed = t + 1 < transactions && removesPrevious(t + 1);
      if (!removesPrevious(t) && !removed) expected.insert({installerPayload(w, t)});
    }
  }
  vasktest::RawDb db(support_.dbPath(), true);
  ASSERT_TRUE(db.ok());
  EXPECT_EQ("ok", vasktest::integrityCheck(db.handle()));
  EXPECT_EQ(expected, rowSet(db, std::string("SELECT payloadID FROM tolm_collection_payload "
                                             "WHERE installState = 2 AND collectionID = '") +
                                     MarkerCollectionID + "' AND payloadID GLOB 'inst-*'"));
  EXPECT_EQ(std::to_string(size),
            db.scalar("SELECT count(*) FROM tolm_collection_payload WHERE payloadID GLOB 'gen-*'"));
}

INSTANTIATE_TEST_SUITE_P(StoreSizes, InstallersTest, ::testing::Values(1000L, 10000L, 100000L));

}  // namespace
