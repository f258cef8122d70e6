// Command 1 of the plug-in: removes a payload recorded by the write command,
// and the marker collection once it holds no payload any more.
#ifndef VASK_PLUGIN_REMOVE_PAYLOAD_DATA_COMMAND_H_
#define VASK_PLUGIN_REMOVE_PAYLOAD_DATA_COMMAND_H_

#include <string>

#include "vask/export.h"
#include "vask/tesk_command.h"
#include "vask/vask.h"

class VASK_EXPORT TeskVASKRemovePayloadDataCommand : public TeskCommand {
 public:
  // Opens the command's store session at once; a session that cannot be
  // opened is reported in the log when the command is performed.
  TeskVASKRemovePayloadDataCommand(LogAppender& sink, std::string payload);
  // Closes the session. Whatever is still pending (the changes of a command
  // neither committed nor rolled back, or of one whose perform failed
  // part-way or whose commit failed) is committed first; a failure is
  // logged as by DoCommit.
  ~TeskVASKRemovePayloadDataCommand() override;

  // "TeskVASKRemovePayloadDataCommand".
  std::string GetName() const override;

 protected:
  // Removes the payload when the marker collection is the only collection
  // that holds it as installed, then the marker collection when it is left
  // empty. Failures show only in the log, and what the steps before a
  // failure wrote stays pending: always true.
  bool DoPerform() override;
  // Rolls the session back. Always true.
  bool DoRollback() override;
  // Commits the session once the payload was removed. A failed commit is
  // logged at level 3 with its result code; the changes stay pending for the
  // close. Always true.
  bool DoCommit() override;

 private:
  std::string payloadID;
  vaskSession* session;  // null when no session could be opened
  bool needsCommit;      // set once the payload is removed
  bool commitFailed;     // DoCommit's commit failed: the close says what became of it
};

#endif  // VASK_PLUGIN_REMOVE_PAYLOAD_DATA_COMMAND_H_
