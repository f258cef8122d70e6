// The plug-in's entry: the installer host resolves GetCommandObject by name
// and asks it for commands by index.
//
//   index 0  TeskVASKWritePayloadDataCommand   5 values: product family,
//            product name, payload ID, product version, product signature
//   index 1  TeskVASKRemovePayloadDataCommand  1 value: payload ID
//
// Results: 0 one command was created and appended to commands (the host
// owns it from then on and must delete it); 19 the index is not in the
// table; 20 wrong number of argument values; -28 no command object
// resulted. Nothing is created or appended unless the result is 0.
#ifndef VASK_PLUGIN_COMMANDS_FACTORY_H_
#define VASK_PLUGIN_COMMANDS_FACTORY_H_

#include <vector>

#include "vask/export.h"
#include "vask/host_types.h"
#include "vask/log_appender.h"
#include "vask/tesk_cmd_data_type.h"
#include "vask/tesk_command.h"

// A factory function: reads args, creates one command on sink and appends
// it to commands.
typedef int (*TeskCmdObjFn)(const std::vector<TeskCmdDataType>& args, LogAppender& sink,
                            TeskProperty& properties, std::vector<TeskCommand*>& commands);

class VASK_EXPORT TeskCommandsFactory {
 public:
  TeskCommandsFactory() = delete;

  // Result codes of the factory.
  static constexpr int kCreated = 0;
  static constexpr int kUnknownIndex = 19;
  static constexpr int kWrongArgumentCount = 20;
  static constexpr int kNoCommandObject = -28;

  // 19 when index is past the table; otherwise the factory function's result.
  static int GetCommand(unsigned int index, const std::vector<TeskCmdDataType>& args,
                        LogAppender& sink, TeskProperty& properties,
                        std::vector<TeskCommand*>& commands);

  // Index 0: exactly 5 values, read as plain texts.
  static int CoexistenceProducts(const std::vector<TeskCmdDataType>& args, LogAppender& sink,
                                 TeskProperty& properties, std::vector<TeskCommand*>& commands);

  // Index 1: exactly 1 value, read as a plain text.
  static int RemoveCoexistenceProducts(const std::vector<TeskCmdDataType>& args, LogAppender& sink,
                                       TeskProperty& properties,
                                       std::vector<TeskCommand*>& commands);

  static const TeskCmdObjFn gTeskCmdObjFns[2];
};

// Exported under this plain name for the host's look-up; the same contract
// as TeskCommandsFactory::GetCommand.
extern "C" VASK_EXPORT int GetCommandObject(unsigned int index,
                                            const std::vector<TeskCmdDataType>& args,
                                            LogAppender& sink, TeskProperty& properties,
                                            std::vector<TeskCommand*>& commands);

// The type a host casts the looked-up GetCommandObject to.
typedef int (*GetCommandObjectFn)(unsigned int index, const std::vector<TeskCmdDataType>& args,
                                  LogAppender& sink, TeskProperty& properties,
                                  std::vector<TeskCommand*>& commands);

#endif  // VASK_PLUGIN_COMMANDS_FACTORY_H_
