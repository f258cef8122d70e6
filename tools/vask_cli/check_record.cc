/*
 * Keeps the result of a check as one JSON object in the store folder and reads it back. The writer
 * vets the folder, adds up the counts and replaces the record through a temporary file. The reader
 * returns nothing unless the file's owner, kind, link count, size and shape all fit. Both rely on
 * kFormat, so changing that word makes existing records unreadable.
 */
#include "vask_cli/check_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vask/store_layout.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "file_descriptor.h"
#include "vask_cli/folder_files.h"
#include "vask_cli/pending_file.h"
#include "vask_cli/replaced_file.h"
#include "vask_cli/store_files.h"
#include "vask_cli/store_folder.h"

namespace vaskcli {

namespace {

const char* const kFormat = "vask-check-record";
constexpr int kVersion = 1;

}  // namespace

bool writeCheckRecord(const CheckRecord& record, std::string* why) {
  StoreFiles files;
  if (!findStoreFiles(files)) {
    *why = "the support folder's path is unusable";
    return false;
  }
  FolderProblem problem = FolderProblem::kNone;
  struct stat info {};
  // The folder stays open so that the steps below act on the folder vetted here, whatever its path
  // names later.
  const Descriptor folder = openOwnFolder(files.root, kVaskiStoreFolderName, &problem, &info);
  if (!folder.valid()) {
    *why = "the store folder " + files.storeFolder + " " + folderProblemText(problem, info);
    return false;
  }
  nlohmann::json findings = nlohmann::json::object();
  std::int64_t count = 0;
  for (const auto& [rule, n] : record.rules) {
    findings[rule] = n;
    // Rules with 2 and 3 findings give a count of 5; readCheckRecord does not read it back.
    count += n;
  }
  const std::string bytes = nlohmann::json{{"format", kFormat},
                                           {"version", kVersion},
                                           {"time", record.time},
                                           {"count", count},
                                           {"findings", findings}}
                                .dump() +
                            "\n";
  PendingFile pending(folder.get());
  const std::string temporary = temporaryNameFor(kCheckRecordName);
  // The content must be complete before the rename shows it under the record's name, and the
  // folder is synced last so that the rename itself lasts. The first step to fail ends the chain.
  if (temporary.empty() || !pending.create(temporary) || !pending.fill(bytes, 0, 0, 0644) ||
      !pending.moveTo(kCheckRecordName) || !syncFolder(folder.get())) {
    *why = std::string("writing ") + files.storeFolder + "/" + kCheckRecordName +
           " failed: " + std::strerror(errno);
    return false;
  }
  return true;
}

std::optional<CheckRecord> readCheckRecord() {
  StoreFiles files;
  if (!findStoreFiles(files)) return std::nullopt;
  const std::string path = files.storeFolder + "/" + kCheckRecordName;
  // O_NONBLOCK keeps the open from hanging on a FIFO of this name, and O_NOFOLLOW makes it fail on
  // a symbolic link.
  vasktools::Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_uid != 0 || info.st_nlink != 1 ||
      static_cast<std::size_t>(info.st_size) > kCheckRecordMaxBytes) {
    return std::nullopt;
  }
  std::string bytes;
  // The size is checked again because the file may have grown since fstat.
  if (!readAll(file.get(), bytes) || bytes.size() > kCheckRecordMaxBytes) return std::nullopt;
  // With false, a syntax error gives a discarded value instead of an exception, and is_object then
  // refuses it.
  const nlohmann::json document = nlohmann::json::parse(bytes, nullptr, false);
  if (!document.is_object() || !document.contains("format") || document["format"] != kFormat ||
      !document.contains("time") || !document["time"].is_number_integer() ||
      !document.contains("findings") || !document["findings"].is_object()) {
    return std::nullopt;
  }
  CheckRecord record;
  record.time = document["time"].get<std::int64_t>();
  for (const auto& [rule, n] : document["findings"].items()) {
    if (!n.is_number_integer()) return std::nullopt;
    record.rules[rule] = n.get<std::int64_t>();
  }
  return record;
}

}  // namespace vaskcli
