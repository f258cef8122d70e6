// The abstract installer command that host and plug-in share.
//
// The host obtains commands from a factory (vask/commands_factory.h), owns
// them from then on, runs Perform and then Commit or Rollback, and deletes
// them through the virtual destructor, performed or not. The order of the
// virtual operations and of the fields below is part of the binary contract
// with hosts built apart from this library: never reorder them, never insert
// a virtual operation or a field before the end.
#ifndef VASK_PLUGIN_TESK_COMMAND_H_
#define VASK_PLUGIN_TESK_COMMAND_H_

#include <cstdint>
#include <list>
#include <string>

#include "vask/export.h"
#include "vask/host_inline.h"
#include "vask/host_types.h"
#include "vask/log_appender.h"
#include "vask/uninstall_db_query.h"

class VASK_EXPORT TeskCommand {
 public:
  // Keeps a reference to sink, which must outlive the command.
  explicit TeskCommand(LogAppender& sink);
  TeskCommand(const TeskCommand&) = delete;
  TeskCommand& operator=(const TeskCommand&) = delete;

  virtual ~TeskCommand();

  // The concrete command's class name.
  virtual std::string GetName() const = 0;

  // "Unistall" (sic): hosts' sources and the exported symbols spell it so; it stays.
  //
  // An uninstall database entry of the command. The base has none: false,
  // both texts untouched.
  virtual bool GetUnistallDBQueryString(std::string& first, std::string& second);

  // Appends the entry of the two-text form to queries when that form gives
  // one, and returns what it returned. The base leaves queries unchanged.
  virtual bool GetUnistallDBQueryString(std::list<UninstallDBQuery>& queries);

  // The host's ordering number for the command (0 until the host sets it).
  virtual void SetInstallSequenceNumber(unsigned int number);
  virtual unsigned int GetInstallSequenceNumber() const;

  // The file the command installs. The base has none: false, path untouched.
  virtual bool GetTargetFileName(FileSystemPath& path) const;

  // Runs DoPerform and marks the command performed, whatever it returned.
  VASK_HOST_INLINE bool Perform() {
    const bool result = DoPerform();
    performed = true;
    return result;
  }

  // Runs DoRollback and clears the performed mark.
  VASK_HOST_INLINE bool Rollback() {
    const bool result = DoRollback();
    performed = false;
    return result;
  }

  // Runs DoCommit and clears the performed mark.
  VASK_HOST_INLINE bool Commit() {
    const bool result = DoCommit();
    performed = false;
    return result;
  }

 protected:
  virtual bool DoPerform() = 0;
  virtual bool DoRollback() = 0;
  virtual bool DoCommit() = 0;

  LogAppender& logAppender;  // the host's sink; never owned
  bool performed;            // true between Perform and Commit or Rollback
  std::uint32_t installSequenceNumber;
};

#endif  // VASK_PLUGIN_TESK_COMMAND_H_
