// vask backups: the kept generations, newest first, each checked as it is
// listed.
#include <unistd.h>
#include <vask/vask.h>

#include <ostream>
#include <string>
#include <vector>

#include "file_descriptor.h"
#include "vask_cli/commands.h"
#include "vask_cli/generations.h"
#include "vask_cli/output.h"
#include "vask_cli/results.h"
#include "vask_cli/sections.h"
#include "vask_cli/store_files.h"

namespace vaskcli {

// Gives the moment of making twice, as text under "made" and as the plain number behind it under
// "time". runBackups puts the number, payload count and state around these fields.
Json generationJson(const Generation& generation) {
  return Json{{"name", generation.name},
              {"path", generation.path},
              {"made", isoTime(generation.made)},
              {"time", static_cast<std::int64_t>(generation.made)},
              {"size", generation.size}};
}

int runBackups(const Options& options, std::ostream& out) {
  StoreFiles files;
  if (!findStoreFiles(files)) {
    throw Failure::told("cannot list the generations: the support folder's path is unusable",
                        VASK_ERR_NOT_FOUND, kExitNoStore);
  }
  const std::string folderPath = generationsFolderPath(files);
  std::string problem;
  vasktools::Descriptor folder = openGenerationsFolder(files, &problem);
  std::vector<Generation> generations;
  // Three cases part here. A folder that opens is listed; one that does not exist leaves the list
  // empty, which is an ordinary answer with kExitOk; one that exists but was refused throws, with
  // the reason from problem.
  if (folder.valid()) {
    generations = listGenerations(folder.get(), folderPath);
  } else if (::access(folderPath.c_str(), F_OK) == 0) {
    // There, yet not the super-user's own: nothing in it is trusted.
    throw Failure::told("cannot list the generations: " + problem, VASK_ERR_ACCESS, kExitAccess);
  }

  if (options.json) {
    Json list = Json::array();
    // Counts from 1 in listing order, so with the newest first these are the numbers vask restore
    // --from takes. The table further down has to count the same way.
    int number = 1;
    for (const Generation& generation : generations) {
      const GenerationState state = inspectGeneration(generation.path);
      Json entry = Json{{"number", number++}};
      entry.update(generationJson(generation));
      // A negative count stands for no known count. It becomes null here and "-" in the table, so
      // that it cannot be mistaken for a generation with 0 payloads.
      entry["payloads"] = state.payloads >= 0 ? Json(state.payloads) : Json(nullptr);
      entry["sound"] = state.sound;
      entry["problem"] = state.sound ? Json(nullptr) : Json(state.problem);
      list.push_back(entry);
    }
    out << jsonText(Json{{"folder", folderPath}, {"generations", list}});
    return kExitOk;
  }
  if (generations.empty()) {
    out << "no generations are kept in " << escapeText(folderPath)
        << " (the super-user's vask backup adds one each time)\n";
    return kExitOk;
  }
  std::vector<std::vector<std::string>> rows = {
      {"N", "MADE (UTC)", "SIZE", "PAYLOADS", "STATE", "NAME"}};
  int number = 1;
  for (const Generation& generation : generations) {
    // A generation that is not sound still takes a row and a number, and the exit code stays
    // kExitOk; only the STATE column tells it apart.
    const GenerationState state = inspectGeneration(generation.path);
    rows.push_back({std::to_string(number++), isoTime(generation.made),
                    std::to_string(generation.size),
                    state.payloads >= 0 ? std::to_string(state.payloads) : "-",
                    state.sound ? "sound" : "not sound: " + state.problem, generation.name});
  }
  ColumnPrinter(rows).print(out);
  out << "in " << escapeText(folderPath) << "; vask restore --from N puts one back\n";
  return kExitOk;
}

}  // namespace vaskcli
