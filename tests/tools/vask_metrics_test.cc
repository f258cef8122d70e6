// vask metrics, run as a process: the values of a store, its backups and
// its last check in Prometheus' text format, an unreadable store told as a
// metric, the file replaced without following what others plant around it,
// and the text read by Prometheus' own checker and by node_exporter.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/as_user.h"
#include "support/child_process.h"
#include "support/file_bytes.h"
#include "support/folder_names.h"
#include "support/program_path.h"
#include "support/raw_db.h"
#include "support/schema_facts.h"
#include "support/temp_support_dir.h"
#include "tools/sample_store.h"
#include "tools/vask_process.h"
#include "vask/vask.h"

namespace {

using vasktest::describe;
using vasktest::Outcome;
using vasktest::runVask;
using vasktest::writeFile;

// Samples by their whole name with labels ("vask_links{state=\"installed\"}").
std::map<std::string, std::string> samplesOf(const std::string& text) {
  std::map<std::string, std::string> samples;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const std::size_t space = line.rfind(' ');
    samples[line.substr(0, space)] = line.substr(space + 1);
  }
  return samples;
}

std::set<std::string> entriesOf(const std::string& folder) {
  const std::vector<std::string> names = vasktest::namesIn(folder);
  return {names.begin(), names.end()};
}

std::string stampOf(std::time_t t) {
  char text[32];
  struct tm when {};
  ::gmtime_r(&t, &when);
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &when);
  return text;
}

class VaskMetricsTest : public vasktest::StoreTest {
 protected:
  std::map<std::string, std::string> metrics() {
    const Outcome run = runVask({"metrics"});
    EXPECT_EQ(0, run.status) << describe({"metrics"}, run);
    last_ = run.out;
    return samplesOf(run.out);
  }
  std::string last_;
};

TEST_F(VaskMetricsTest, CountsTheStoreItsBackupsAndItsLastCheck) {
  VASK_REQUIRE_ROOT("records the sample store, takes backups and records checks");
  vasktest::recordSampleStore();
  auto m = metrics();
  struct stat info {};
  ASSERT_EQ(0, ::stat(support_.dbPath().c_str(), &info));
  const std::map<std::string, std::string> expected = {
      {"vask_store_up", "1"},
      {"vask_store_read_status", "0"},
      {"vask_store_size_bytes", std::to_string(info.st_size)},
      {"vask_store_hot_journal", "0"},
      {"vask_store_schema_version", vasktest::newestSchema().versionText},
      {"vask_collections", "2"},
      {"vask_payloads", "4"},
      {"vask_payloads_in_state{state=\"installed\"}", "3"},
      {"vask_payloads_in_state{state=\"uninstalled\"}", "1"},
      {"vask_links{state=\"installed\"}", "3"},
      {"vask_links{state=\"uninstalled\"}", "1"},
      {"vask_backup_generations", "0"},
      {"vask_backup_newest_timestamp_seconds", "0"},
      {"vask_check_last_run_timestamp_seconds", "0"},
  };
  EXPECT_EQ(expected, m) << last_;

  // The backup file counts; of the generations the newest whole one does,
  // a cut-off newer one not. The library's backup keeps no generation of
  // its own (vask backup, as root, would).
  ASSERT_EQ(VASK_OK, vaskBackup());
  const std::string generations = support_.storeDir() + "/generations";
  ASSERT_EQ(0, ::mkdir(generations.c_str(), 0755));
  const std::string store = vasktest::readFileBytes(support_.dbPath());
  const std::time_t now = std::time(nullptr);
  writeFile(generations + "/vask.db." + stampOf(now + 3600), store);
  writeFile(generations + "/vask.db." + stampOf(now + 3600) + "-2", store.substr(0, 100));
  writeFile(generations + "/vask.db." + stampOf(now - 7200), store);
  writeFile(generations + "/vask.db.not-a-stamp", store);
  m = metrics();
  EXPECT_EQ("3", m["vask_backup_generations"]) << last_;
  EXPECT_EQ(std::to_string(now + 3600), m["vask_backup_newest_timestamp_seconds"]) << last_;
  ::unlink((generations + "/vask.db." + stampOf(now + 3600)).c_str());
  m = metrics();
  const long newest = std::stol(m["vask_backup_newest_timestamp_seconds"]);
  EXPECT_GE(newest, now - 5) << "the backup file, newer than the older generation: " << last_;

  // Every rule is given once a check is recorded; a finding counts under
  // its rule.
  const std::time_t before = std::time(nullptr);
  ASSERT_EQ(0, runVask({"check"}).status);
  m = metrics();
  EXPECT_GE(std::stol(m["vask_check_last_run_timestamp_seconds"]), before) << last_;
  EXPECT_EQ("0", m["vask_check_findings{rule=\"payload-without-link\"}"]) << last_;
  EXPECT_EQ("0", m["vask_check_findings{rule=\"integrity\"}"]) << last_;
  {
    vasktest::RawDb db(support_.dbPath());
    ASSERT_EQ(SQLITE_OK, db.exec("INSERT INTO tolm_payload VALUES ('Lone', 'f', 'n', '1', 's');"
                                 "INSERT INTO tolm_payload VALUES ('Lone2', 'f', 'n', '1', 's');"));
  }
  ASSERT_EQ(9, runVask({"check"}).status);
  m = metrics();
  EXPECT_EQ("2", m["vask_check_findings{rule=\"payload-without-link\"}"]) << last_;
}

TEST_F(VaskMetricsTest, AStoreThatCannotBeReadIsAMetricNotAMissingFile) {
  // No store at all: any user.
  auto m = metrics();
  EXPECT_EQ("0", m["vask_store_up"]) << last_;
  EXPECT_EQ("3", m["vask_store_read_status"]) << last_;
  EXPECT_EQ(0u, m.count("vask_collections")) << last_;
  EXPECT_EQ(1u, m.count("vask_backup_generations")) << last_;

  if (!vasktest::runningAsRoot()) return;
  // Files in the store's place that are no store.
  ASSERT_EQ(0, ::mkdir(support_.root().c_str(), 0755));
  ASSERT_EQ(0, ::mkdir(support_.storeDir().c_str(), 0755));
  const struct {
    const char* what;
    std::string bytes;
    const char* status;
  } kCases[] = {
      {"an empty file", "", "12"},
      {"text", "not a database at all, only text that goes on for a while\n", "12"},
  };
  for (const auto& c : kCases) {
    writeFile(support_.dbPath(), c.bytes);
    m = metrics();
    EXPECT_EQ("0", m["vask_store_up"]) << c.what << "\n" << last_;
    EXPECT_EQ(c.status, m["vask_store_read_status"]) << c.what << "\n" << last_;
  }
}

// A writer killed inside its transaction leaves a hot journal, which keeps
// every read out until a write session rolls it back: the metrics say so.
TEST_F(VaskMetricsTest, AHotJournalIsTold) {
  VASK_REQUIRE_ROOT("records the sample store");
  vasktest::recordSampleStore();
  ASSERT_TRUE(vasktest::leaveHotJournal(support_.dbPath()));
  auto m = metrics();
  EXPECT_EQ("0", m["vask_store_up"]) << last_;
  EXPECT_EQ("6", m["vask_store_read_status"]) << last_;
  EXPECT_EQ("1", m["vask_store_hot_journal"]) << last_;
  // The next write session rolls it back.
  vaskSession* s = nullptr;
  ASSERT_EQ(VASK_OK, vaskOpenSession(&s));
  ASSERT_EQ(VASK_OK, vaskCloseSession(s));
  m = metrics();
  EXPECT_EQ("1", m["vask_store_up"]) << last_;
  EXPECT_EQ("0", m["vask_store_hot_journal"]) << last_;
}

// What another user who may write in the output's folder plants: a link at
// the file's place and at names a writer might pick for its temporary file.
TEST_F(VaskMetricsTest, TheFileIsReplacedWithoutFollowingALinkPlantedAroundIt) {
  const std::string folder = support_.path() + "/textfile";
  ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
  const std::string victim = support_.path() + "/victim";
  writeFile(victim, "keep\n");
  const std::string output = folder + "/vask.prom";
  const std::vector<std::string> planted = {"vask.prom.tmp", ".vask.prom.tmp", ".vask.prom",
                                            "vask.prom~",    "vask.prom.new",  ".vask.prom.swp"};
  ASSERT_EQ(0, ::symlink(victim.c_str(), output.c_str()));
  for (const std::string& name : planted) {
    ASSERT_EQ(0, ::symlink(victim.c_str(), (folder + "/" + name).c_str()));
  }

  const Outcome run = runVask({"metrics", "--output", output});
  ASSERT_EQ(0, run.status) << describe({"metrics", "--output", output}, run);
  EXPECT_EQ("", run.out);
  EXPECT_EQ("keep\n", vasktest::readFileBytes(victim));
  struct stat info {};
  ASSERT_EQ(0, ::lstat(output.c_str(), &info));
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(0644u, info.st_mode & 07777);
  EXPECT_EQ(::geteuid(), info.st_uid);
  EXPECT_EQ("0", samplesOf(vasktest::readFileBytes(output))["vask_store_up"]);
  // Only the file itself is new; the planted links stay links.
  std::set<std::string> expected(planted.begin(), planted.end());
  expected.insert("vask.prom");
  EXPECT_EQ(expected, entriesOf(folder));
  for (const std::string& name : planted) {
    ASSERT_EQ(0, ::lstat((folder + "/" + name).c_str(), &info));
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << name;
  }

  // A link in the folder's own place is refused, and nothing is written
  // where it points.
  const std::string elsewhere = support_.path() + "/elsewhere";
  ASSERT_EQ(0, ::mkdir(elsewhere.c_str(), 0755));
  const std::string swapped = support_.path() + "/swapped";
  ASSERT_EQ(0, ::symlink(elsewhere.c_str(), swapped.c_str()));
  const Outcome refused = runVask({"metrics", "--output", swapped + "/vask.prom"});
  EXPECT_EQ(6, refused.status) << describe({"metrics", "--output", swapped + "/vask.prom"},
                                           refused);
  EXPECT_NE(std::string::npos, refused.err.find("symbolic link")) << refused.err;
  EXPECT_TRUE(entriesOf(elsewhere).empty());
}

TEST_F(VaskMetricsTest, TheSuperUserReadsTheStoreAsTheUserNamed) {
  VASK_REQUIRE_ROOT("gives up the super-user's rights for the read");
  vasktest::recordSampleStore();
  // The support folder is the super-user's, closed to others: read as
  // nobody the store cannot be reached, so the read did drop its rights.
  ASSERT_EQ(0, ::chmod(support_.path().c_str(), 0700));
  const std::string output = support_.path() + "/vask.prom";
  const Outcome run = runVask({"metrics", "--user", "nobody", "--output", output});
  ASSERT_EQ(0, run.status) << describe({"metrics", "--user", "nobody"}, run);
  auto m = samplesOf(vasktest::readFileBytes(output));
  EXPECT_EQ("0", m["vask_store_up"]);
  EXPECT_NE("0", m["vask_store_read_status"]);
  struct stat info {};
  ASSERT_EQ(0, ::stat(output.c_str(), &info));
  EXPECT_EQ(0u, info.st_uid) << "the file is the caller's";

  ASSERT_EQ(0, ::chmod(support_.path().c_str(), 0755));
  m = samplesOf(runVask({"metrics", "--user", "nobody"}).out);
  EXPECT_EQ("1", m["vask_store_up"]);
  EXPECT_EQ("2", m["vask_collections"]);

  const Outcome unknown = runVask({"metrics", "--user", "no-such-user-here"});
  EXPECT_EQ(2, unknown.status) << unknown.err;
}

// The text as Prometheus' own checker reads it: a store with values, one
// that cannot be read, and a check record whose rule names would break the
// format unescaped.
TEST_F(VaskMetricsTest, PrometheusCheckerAcceptsTheText) {
  const std::string promtool = vasktest::programPath("promtool");
  if (promtool.empty()) GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
  std::vector<std::pair<std::string, std::string>> texts;
  texts.emplace_back("no store", runVask({"metrics"}).out);
  if (vasktest::runningAsRoot()) {
    vasktest::recordSampleStore();
    ASSERT_EQ(0, runVask({"check"}).status);
    texts.emplace_back("a sample store, checked", runVask({"metrics"}).out);
    // Only the super-user writes the record; were it ever to hold odd rule
    // names, they would still be one label value each.
    writeFile(support_.storeDir() + "/last-check.json",
              "{\"format\": \"vask-check-record\", \"version\": 1, \"time\": 1797951845, "
              "\"count\": 3, \"findings\": {\"a\\\"b\": 1, \"back\\\\slash\\nnew\": 1, "
              "\"\\u00ff\\u202e\": 1}}\n");
    const std::string text = runVask({"metrics"}).out;
    texts.emplace_back("odd rule names", text);
    const auto m = samplesOf(text);
    EXPECT_EQ("1", m.at("vask_check_findings{rule=\"a\\\"b\"}")) << text;
    EXPECT_EQ("1", m.at("vask_check_findings{rule=\"back\\\\\\\\slash\\\\nnew\"}")) << text;
    EXPECT_EQ("1", m.at("vask_check_findings{rule=\"\xc3\xbf\\\\u202e\"}")) << text;
  }
  for (const auto& [what, text] : texts) {
    const std::string file = support_.path() + "/metrics.prom";
    writeFile(file, text);
    const vasktest::ProgramRun run = vasktest::runProgram(
        "/bin/sh", {"-c", "exec \"$0\" check metrics < \"$1\"", promtool, file});
    EXPECT_EQ(0, run.status) << what << ":\n" << text << run.out << run.err;
    EXPECT_EQ("", run.out + run.err) << what << ":\n" << text;
  }
}

// The example alerts of the documents, as Prometheus' own rule tester
// runs them on made-up series: each fires on what it names, and only there.
TEST_F(VaskMetricsTest, TheExampleAlertsFireOnWhatTheyName) {
  const std::string promtool = vasktest::programPath("promtool");
  if (promtool.empty()) GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
  const std::string rules = VASK_SOURCE_DIR "/doc/prometheus/vask-alerts.yml";
  const vasktest::ProgramRun checked = vasktest::runProgram(promtool, {"check", "rules", rules});
  EXPECT_EQ(0, checked.status) << checked.out << checked.err;
  // Series a minute apart (closer than Prometheus' look-back), from time 0.
  const std::string tests = support_.path() + "/alerts_test.yml";
  writeFile(tests,
            "rule_files:\n  - " + rules +
                "\n"
                "evaluation_interval: 1m\n"
                "tests:\n"
                "  - interval: 1m\n"
                "    input_series:\n"
                "      - series: 'vask_backup_newest_timestamp_seconds{instance=\"old\"}'\n"
                "        values: '0x3100'\n"
                "      - series: 'vask_backup_newest_timestamp_seconds{instance=\"fresh\"}'\n"
                "        values: '0+60x3100'\n"
                "      - series: 'vask_check_findings{instance=\"old\",rule=\"integrity\"}'\n"
                "        values: '0x3100'\n"
                "      - series: 'vask_check_findings{instance=\"fresh\",rule=\"integrity\"}'\n"
                "        values: '0 0 1x3100'\n"
                "    alert_rule_test:\n"
                "      - eval_time: 47h\n"
                "        alertname: VaskBackupStale\n"
                "      - eval_time: 50h\n"
                "        alertname: VaskBackupStale\n"
                "        exp_alerts:\n"
                "          - exp_labels: {severity: warning, instance: old}\n"
                "            exp_annotations:\n"
                "              summary: No whole backup of the install record on old for two "
                "days\n"
                "      - eval_time: 10m\n"
                "        alertname: VaskCheckFindings\n"
                "      - eval_time: 1h\n"
                "        alertname: VaskCheckFindings\n"
                "        exp_alerts:\n"
                "          - exp_labels: {severity: warning, instance: fresh}\n"
                "            exp_annotations:\n"
                "              summary: vask check found 1 break(s) of the record's rules on "
                "fresh\n");
  const vasktest::ProgramRun run = vasktest::runProgram(promtool, {"test", "rules", tests});
  EXPECT_EQ(0, run.status) << run.out << run.err;
}

// The README shows the rules as the file has them.
TEST_F(VaskMetricsTest, TheReadmeShowsTheAlertsFile) {
  const std::string rules =
      vasktest::readFileBytes(VASK_SOURCE_DIR "/doc/prometheus/vask-alerts.yml");
  const std::string readme = vasktest::readFileBytes(VASK_SOURCE_DIR "/README.md");
  EXPECT_NE(std::string::npos, readme.find("```yaml\n" + rules + "```\n"));
}

// A free port on 127.0.0.1 (the kernel's choice, let go at once).
int freePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = -1;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(s);
  return port;
}

// The body of GET /metrics on 127.0.0.1:port; empty when nothing answers.
std::string scrape(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request =
        "GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\nAccept: text/plain\r\n\r\n";
    if (::write(s, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buffer[65536];
      ssize_t n;
      while ((n = ::read(s, buffer, sizeof buffer)) > 0) reply.append(buffer, n);
    }
  }
  ::close(s);
  const std::size_t body = reply.find("\r\n\r\n");
  return body == std::string::npos ? std::string() : reply.substr(body + 4);
}

TEST_F(VaskMetricsTest, NodeExporterServesTheFileWithItsValues) {
  const std::string exporter = vasktest::programPath("prometheus-node-exporter");
  if (exporter.empty()) {
    GTEST_SKIP() << "prometheus-node-exporter is not installed (Debian package "
                    "prometheus-node-exporter)";
  }
  const bool root = vasktest::runningAsRoot();
  if (root) vasktest::recordSampleStore();
  const std::string folder = support_.path() + "/textfile";
  ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
  const Outcome written = runVask({"metrics", "--output", folder + "/vask.prom"});
  ASSERT_EQ(0, written.status) << written.err;

  const int port = freePort();
  ASSERT_GT(port, 0);
  const std::string listen = "--web.listen-address=127.0.0.1:" + std::to_string(port);
  const std::string textfiles = "--collector.textfile.directory=" + folder;
  // Only the textfile collector: the machine's own metrics are not ours to
  // read. The server goes with the child object, however the test ends.
  vasktest::Child server([&] {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl(exporter.c_str(), exporter.c_str(), listen.c_str(), textfiles.c_str(),
            "--collector.disable-defaults", "--collector.textfile", static_cast<char*>(nullptr));
    return 127;
  });
  ASSERT_TRUE(server.started());
  std::string body;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (body.find("vask_store_up") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline && server.running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    body = scrape(port);
  }
  server.kill(SIGTERM);
  server.wait();
  const auto m = samplesOf(body);
  ASSERT_EQ(1u, m.count("vask_store_up")) << body;
  EXPECT_EQ("0", m.at("node_textfile_scrape_error")) << body;
  if (root) {
    EXPECT_EQ("1", m.at("vask_store_up")) << body;
    EXPECT_EQ("2", m.at("vask_collections")) << body;
    EXPECT_EQ("3", m.at("vask_payloads_in_state{state=\"installed\"}")) << body;
  } else {
    EXPECT_EQ("0", m.at("vask_store_up")) << body;
    EXPECT_EQ("3", m.at("vask_store_read_status")) << body;
  }
}

}  // namespace
