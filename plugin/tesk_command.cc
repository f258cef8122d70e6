/*
 * Holds the defaults that commands inherit: no uninstall query, no target file name, and an
 * install sequence number of 0 until one is set.
 */
#include "vask/tesk_command.h"

#include <new>

#include "plugin/store_boundary.h"

TeskCommand::TeskCommand(LogAppender& sink)
    : logAppender(sink), performed(false), installSequenceNumber(0) {}

TeskCommand::~TeskCommand() {}

bool TeskCommand::GetUnistallDBQueryString(std::string&, std::string&) { return false; }

// A false answer leaves queries as it was; a true one adds one pair, after those already there.
bool TeskCommand::GetUnistallDBQueryString(std::list<UninstallDBQuery>& queries) {
  return tesk::guarded(false, [&] {
    UninstallDBQuery query;
    // Through the vtable, so that a command that has an entry fills the record.
    const bool found = GetUnistallDBQueryString(query.first, query.second);
    if (found) queries.push_back(query);
    return found;
  });
}

void TeskCommand::SetInstallSequenceNumber(unsigned int number) { installSequenceNumber = number; }

unsigned int TeskCommand::GetInstallSequenceNumber() const { return installSequenceNumber; }

bool TeskCommand::GetTargetFileName(FileSystemPath&) const { return false; }
