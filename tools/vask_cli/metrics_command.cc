// vask metrics: the store's health in Prometheus' text format, for
// node_exporter's textfile collector. A store that cannot be read is told
// by vask_store_up 0, never by a missing file.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vask/store_layout.h>
#include <vask/vask.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <ostream>
#include <string>

#include "file_descriptor.h"
#include "vask_cli/check_record.h"
#include "vask_cli/commands.h"
#include "vask_cli/folder_files.h"
#include "vask_cli/kept_backups.h"
#include "vask_cli/output.h"
#include "vask_cli/prometheus_text.h"
#include "vask_cli/record_words.h"
#include "vask_cli/replaced_file.h"
#include "vask_cli/results.h"
#include "vask_cli/statement.h"
#include "vask_cli/store_files.h"
#include "vask_cli/store_reader.h"
#include "whole_write.h"

namespace vaskcli {

namespace {

// The rules `vask check` applies, each given a value once a check has been
// recorded, so that a sum over them never misses a rule that found nothing.
const char* const kCheckRules[] = {"integrity",
                                   "foreign-key",
                                   "table-missing",
                                   "link-without-collection",
                                   "link-without-payload",
                                   "upgrade-names-missing-payload",
                                   "conflicting-payloads-installed",
                                   "payload-without-link",
                                   "pcd-meta-missing",
                                   "pcd-meta-not-a-number",
                                   "null-identifier",
                                   "unreadable",
                                   "restore-leftover"};

// A metrics text larger than this did not come from a child of ours.
constexpr std::size_t kMaxMetricsBytes = std::size_t{16} << 20;

struct StoreCounts {
  std::int64_t collections = 0;
  std::int64_t payloads = 0;
  std::int64_t schemaVersion = 0;
  // By install state: payloads with a link in it, and its links.
  std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> states;
};

// Runs a query for one number; a query without a row gives 0.
std::int64_t single(sqlite3* db, const char* sql) {
  Statement s(db, sql, "cannot read the store");
  return s.step() ? s.integer(0) : 0;
}

// The counts, all from one read transaction, which ends before anything
// is written.
StoreCounts readCounts() {
  StoreReader store;
  sqlite3* db = store.db();
  StoreCounts counts;
  {
    // The inner block ends this statement before the counts begin. Without a row for the key,
    // schemaVersion stays 0.
    Statement version(db, "SELECT value FROM pcd_meta WHERE key = 'schema_version'",
                      "cannot read the store");
    if (version.step()) counts.schemaVersion = version.integer(0);
  }
  counts.collections = single(db, "SELECT COUNT(*) FROM tolm_collection");
  counts.payloads = single(db, "SELECT COUNT(*) FROM tolm_payload");
  // A payload with two links in one state adds 1 to the distinct count and 2 to the count of
  // links.
  Statement states(db,
                   "SELECT installState, COUNT(DISTINCT payloadID), COUNT(*) "
                   "FROM tolm_collection_payload GROUP BY installState",
                   "cannot read the store");
  while (states.step()) {
    counts.states[states.integer(0)] = {states.integer(1), states.integer(2)};
  }
  return counts;
}

// Only the two named states reach stateName, so the cast to int loses nothing. Another value, say
// 7, becomes "state 7", which keeps its samples apart from those of other states.
std::string stateLabel(std::int64_t state) {
  return state == VASK_STATE_UNINSTALLED || state == VASK_STATE_INSTALLED
             ? stateName(static_cast<int>(state))
             : "state " + std::to_string(state);
}

void storeUp(MetricsText& m, bool up) {
  m.family("vask_store_up", "gauge", "Whether the store could be read (1) or not (0).");
  m.sample("vask_store_up", up ? 1 : 0);
}

// Reads everything first and writes samples afterwards, so a Failure while reading becomes a
// status value and not a half-written family. Size and journal are looked up apart from the read
// and can be told even when it fails.
void storeMetrics(MetricsText& m, const StoreFiles& files) {
  struct stat info {};
  const bool present = ::lstat(files.storeFile.c_str(), &info) == 0;
  const bool journalPresent = !hotJournalPath(files).empty();

  int status = kExitOk;
  StoreCounts counts;
  // Only Failure is turned into a status; any other exception leaves through the caller. When
  // readCounts throws, nothing is assigned and counts keeps its zeros, which the return below
  // keeps out of the text.
  try {
    counts = readCounts();
  } catch (const Failure& failure) {
    status = failure.exitStatus();
  }
  const bool up = status == kExitOk;

  storeUp(m, up);
  m.family("vask_store_read_status", "gauge",
           "The exit status vask gives reading the store: 0 read, 3 no store, 5 busy, 6 access "
           "refused, 7 needs a newer library, 12 not a vask store, 1 any other failure.");
  m.sample("vask_store_read_status", status);
  m.family("vask_store_size_bytes", "gauge", "Size of the store's database file.");
  m.sample("vask_store_size_bytes", present ? static_cast<double>(info.st_size) : 0);
  // A session that reads takes the journal in its way when it is hot; one
  // that could read saw none, whatever a writer holds meanwhile.
  m.family("vask_store_hot_journal", "gauge",
           "Whether a hot journal keeps the store from being read (1): a write was "
           "interrupted; vask check, run as root, reports it and the step that settles it.");
  m.sample("vask_store_hot_journal", !up && journalPresent ? 1 : 0);
  // Counts of a store that could not be read are left out, since zeros would look like an empty
  // store.
  if (!up) return;

  m.family("vask_store_schema_version", "gauge", "The store's schema version.");
  m.sample("vask_store_schema_version", static_cast<double>(counts.schemaVersion));
  m.family("vask_collections", "gauge", "Collections in the store.");
  m.sample("vask_collections", static_cast<double>(counts.collections));
  m.family("vask_payloads", "gauge", "Payloads recorded in the store.");
  m.sample("vask_payloads", static_cast<double>(counts.payloads));
  // The named states are always there, so that an alert on one needs no
  // absent().
  for (std::int64_t named : {VASK_STATE_UNINSTALLED, VASK_STATE_INSTALLED}) {
    // emplace leaves a state that was read as it is and adds only the absent ones, with 0 payloads
    // and 0 links.
    counts.states.emplace(named, std::make_pair(0, 0));
  }
  m.family("vask_payloads_in_state", "gauge",
           "Payloads with at least one link in the install state.");
  for (const auto& [state, n] : counts.states) {
    m.sample("vask_payloads_in_state", static_cast<double>(n.first),
             {{"state", stateLabel(state)}});
  }
  m.family("vask_links", "gauge", "Links of payloads to collections, by install state.");
  // A second pass over the same map, because the text format wants all samples of one family
  // together under its heading.
  for (const auto& [state, n] : counts.states) {
    m.sample("vask_links", static_cast<double>(n.second), {{"state", stateLabel(state)}});
  }
}

// Finds the time of the newest backup that looks whole, among the generations and the backup file.
// The number of generations counts every one listed, whole or not, so it can be 3 while the
// timestamp is 0.
void backupMetrics(MetricsText& m, const StoreFiles& files) {
  const std::vector<KeptGeneration> generations = keptGenerations();
  std::int64_t newest = 0;
  // The list is newest first, so the first whole one is the newest and the older files need not be
  // opened.
  for (const KeptGeneration& generation : generations) {
    if (looksWhole(generation.path)) {
      newest = generation.time;
      break;
    }
  }
  struct stat info {};
  // The backup file counts only when it is later than the generation found: with a generation at
  // 1000, a whole backup file changed at 1500 gives 1500, and one changed at 900 is not even
  // opened.
  if (::lstat(files.backupFile.c_str(), &info) == 0 && info.st_mtime > newest &&
      looksWhole(files.backupFile)) {
    newest = info.st_mtime;
  }
  m.family("vask_backup_generations", "gauge", "Backup generations kept beside the store.");
  m.sample("vask_backup_generations", static_cast<double>(generations.size()));
  m.family("vask_backup_newest_timestamp_seconds", "gauge",
           "When the newest whole backup was taken, seconds since 1970 (0: there is none).");
  m.sample("vask_backup_newest_timestamp_seconds", static_cast<double>(newest));
}

// Without a record only the timestamp is written, as 0. The findings family is then absent, so
// that "never checked" does not read as "checked, nothing found".
void checkMetrics(MetricsText& m) {
  const std::optional<CheckRecord> record = readCheckRecord();
  m.family("vask_check_last_run_timestamp_seconds", "gauge",
           "When the super-user last ran vask check, seconds since 1970 (0: never recorded).");
  m.sample("vask_check_last_run_timestamp_seconds", record ? static_cast<double>(record->time) : 0);
  if (!record) return;
  std::map<std::string, std::int64_t> rules = record->rules;
  // Adds a 0 for each listed rule the record lacks. Counts in the record stay, and so does a rule
  // that is not on the list.
  for (const char* rule : kCheckRules) rules.emplace(rule, 0);
  m.family("vask_check_findings", "gauge", "Findings of the last vask check, by rule.");
  for (const auto& [rule, n] : rules) {
    m.sample("vask_check_findings", static_cast<double>(n), {{"rule", rule}});
  }
}

std::string metricsText() {
  MetricsText m;
  StoreFiles files;
  // Without the store's paths there is nothing to look at, so the text ends after vask_store_up 0.
  if (!findStoreFiles(files)) {
    storeUp(m, false);
    return m.text();
  }
  storeMetrics(m, files);
  backupMetrics(m, files);
  checkMetrics(m);
  return m.text();
}

// The metrics read as another user, in a child that gives up the
// super-user's rights for good before it touches the store, and hands the
// text back through a pipe.
std::string metricsTextAs(const std::string& user) {
  const struct passwd* entry = ::getpwnam(user.c_str());
  if (entry == nullptr) {
    throw Failure::told("cannot read the metrics as " + escapeText(user) + ": no such user",
                        VASK_ERR_INVALID_ARG, kExitUsage);
  }
  // The ids are copied out at once, since getpwnam's entry lies in storage that a later look-up
  // may overwrite.
  const uid_t uid = entry->pw_uid;
  const gid_t gid = entry->pw_gid;
  // The user's own metrics need no change of rights, so no child is made. This also settles root
  // asking for root, which the child's setuid(0) test would refuse.
  if (uid == ::geteuid()) return metricsText();
  if (::geteuid() != 0) {
    throw Failure::told("cannot read the metrics as " + escapeText(user) +
                            ": only the super-user may read them as another user",
                        VASK_ERR_ACCESS, kExitAccess);
  }
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw Failure("cannot read the metrics", VASK_ERR_IO);
  vasktools::Descriptor reading(ends[0]);
  vasktools::Descriptor writing(ends[1]);
  const pid_t child = ::fork();
  if (child < 0) throw Failure("cannot read the metrics", VASK_ERR_IO);
  // The child must never return into the caller's code: all exceptions are caught, and _exit ends
  // it without flushing stream buffers copied from the parent, which would write their content
  // twice. The code stays 1 unless every step succeeded.
  if (child == 0) {
    int code = 1;
    try {
      // The order matters: groups and group id go first, because after setuid the process may no
      // longer change them. setuid(0) must then fail, which proves that the rights cannot be taken
      // back. Only after that does && let metricsText run.
      if (::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0 &&
          ::setuid(0) != 0 && vasktools::writeAll(writing.get(), metricsText()) == 0) {
        code = 0;
      }
    } catch (...) {
    }
    ::_exit(code);
  }
  // The parent gives up its own writing end; while it stayed open the pipe would never report its
  // end, and reading to the end would wait for ever.
  writing = vasktools::Descriptor();
  std::string text;
  const bool read = readAll(reading.get(), text) && text.size() <= kMaxMetricsBytes;
  int status = 0;
  // A signal can interrupt the wait, so it is repeated; the child is thus collected and its status
  // known.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The exit code has meaning only when the child exited by itself, hence WIFEXITED first. A child
  // that failed midway may have sent part of the text, so the text is used only with code 0.
  if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw Failure::told(
        "cannot read the metrics as " + escapeText(user) + ": the reading process failed",
        VASK_ERR_FAILED, kExitFailure);
  }
  return text;
}

}  // namespace

// The whole text is made before any of it is written, so a Failure leaves the output file as it
// was. Only the child changes user: the file is written with the caller's own rights. An
// unreadable store still gives kExitOk, as the text itself tells of it.
int runMetrics(const Options& options, std::ostream& out) {
  const std::string text = options.user.empty() ? metricsText() : metricsTextAs(options.user);
  if (options.output.empty()) {
    out << text;
  } else {
    replaceFile(options.output, text, 0644);
  }
  return kExitOk;
}

}  // namespace vaskcli
