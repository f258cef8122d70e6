// Command 0 of the plug-in: records one payload of a coexisting product as
// installed in the marker collection of the install record store.
#ifndef VASK_PLUGIN_WRITE_PAYLOAD_DATA_COMMAND_H_
#define VASK_PLUGIN_WRITE_PAYLOAD_DATA_COMMAND_H_

#include <string>

#include "vask/export.h"
#include "vask/tesk_command.h"
#include "vask/vask.h"

class VASK_EXPORT TeskVASKWritePayloadDataCommand : public TeskCommand {
 public:
  // Opens the command's store session at once; a session that cannot be
  // opened is reported in the log when the command is performed.
  TeskVASKWritePayloadDataCommand(LogAppender& sink, std::string family, std::string name,
                                  std::string payload, std::string version, std::string signature);
  // Closes the session. The changes of a command performed but neither
  // committed nor rolled back are committed first, a failure logged as by
  // DoCommit.
  ~TeskVASKWritePayloadDataCommand() override;

  // "TeskVASKWritePayloadDataCommand".
  std::string GetName() const override;

 protected:
  // Makes sure the marker collection exists, adds the payload to it and
  // marks it installed, unless it is recorded there as installed already.
  // A value holding a NUL character is refused. Failures show only in the
  // log, and a perform that fails leaves the store as it found it: always
  // true.
  bool DoPerform() override;
  // Rolls the session back. Always true.
  bool DoRollback() override;
  // Commits the session once the payload was recorded. A failed commit is logged
  // with its result code and rolls the session back. Always true.
  bool DoCommit() override;

 private:
  std::string productFamily;
  std::string productName;
  std::string payloadID;
  std::string productVersion;
  std::string productSignature;
  vaskSession* session;  // null when no session could be opened
  bool needsCommit;      // set once the payload is recorded as installed
};

#endif  // VASK_PLUGIN_WRITE_PAYLOAD_DATA_COMMAND_H_
