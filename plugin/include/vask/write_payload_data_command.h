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
  // Closes the session. Whatever is still pending (the changes of a command
  // neither committed nor rolled back, or of one whose perform failed
  // part-way or whose commit failed) is committed first; a failure is
  // logged as by DoCommit.
  ~TeskVASKWritePayloadDataCommand() override;

  // "TeskVASKWritePayloadDataCommand".
  std::string GetName() const override;

 protected:
  // Makes sure the marker collection exists, adds the payload to it and
  // marks it installed, unless it is recorded there as installed already.
  // A value holding a NUL character is refused. Failures show only in the
  // log, and what the steps before a failure wrote stays pending: always
  // true.
  bool DoPerform() override;
  // Rolls the session back. Always true.
  bool DoRollback() override;
  // Commits the session once the payload was recorded. A failed commit is
  // logged at level 3 with its result code; the changes stay pending for the
  // close. Always true.
  bool DoCommit() override;

 private:
  std::string productFamily;
  std::string productName;
  std::string payloadID;
  std::string productVersion;
  std::string productSignature;
  vaskSession* session;  // null when no session could be opened
  bool needsCommit;      // set once the payload is recorded as installed
  bool commitFailed;     // DoCommit's commit failed: the close says what became of it
};

#endif  // VASK_PLUGIN_WRITE_PAYLOAD_DATA_COMMAND_H_
