/*
 * Turns an index and a list of argument values into one new command on the host's list. The
 * exported function passes the index to a table of factory functions; the chosen one checks the
 * number of values and hands a small maker to a shared helper, which builds the command and
 * appends it. Ownership passes to the host only once the append has succeeded.
 */
#include "vask/commands_factory.h"

#include <memory>
#include <new>
#include <string>

#include "plugin/store_boundary.h"
#include "vask/remove_payload_data_command.h"
#include "vask/write_payload_data_command.h"

namespace {

// Appends a command built by make; the host owns it from then on. Any
// failure (memory for the texts, the object or the list's growth) leaves
// commands as it was and gives kNoCommandObject.
template <typename Make>
int appendCommand(std::vector<TeskCommand*>& commands, Make make) {
  return tesk::guarded(TeskCommandsFactory::kNoCommandObject, [&] {
    std::unique_ptr<TeskCommand> command(make());
    // The makers use the non-throwing new, so lack of memory for the object shows as null here,
    // while a failed copy of a text throws and is left to guarded.
    if (!command) return TeskCommandsFactory::kNoCommandObject;
    // The append comes before the release: if the list cannot grow, command still owns the object
    // and deletes it.
    commands.push_back(command.get());
    command.release();
    return TeskCommandsFactory::kCreated;
  });
}

}  // namespace

// The position in this table is the index the host asks for, so reordering the entries would give
// it the wrong command.
const TeskCmdObjFn TeskCommandsFactory::gTeskCmdObjFns[2] = {
    &TeskCommandsFactory::CoexistenceProducts,
    &TeskCommandsFactory::RemoveCoexistenceProducts,
};

int TeskCommandsFactory::GetCommand(unsigned int index, const std::vector<TeskCmdDataType>& args,
                                    LogAppender& sink, TeskProperty& properties,
                                    std::vector<TeskCommand*>& commands) {
  // index is unsigned, so one comparison covers every bad value; with two entries, 2 is the first
  // refused.
  if (index >= sizeof gTeskCmdObjFns / sizeof gTeskCmdObjFns[0]) return kUnknownIndex;
  return gTeskCmdObjFns[index](args, sink, properties, commands);
}

int TeskCommandsFactory::CoexistenceProducts(const std::vector<TeskCmdDataType>& args,
                                             LogAppender& sink, TeskProperty&,
                                             std::vector<TeskCommand*>& commands) {
  // Must come before the maker runs, as args[0] to args[4] are read without a range check.
  if (args.size() != 5) return kWrongArgumentCount;
  return appendCommand(commands, [&] {
    return new (std::nothrow) TeskVASKWritePayloadDataCommand(
        sink, args[0].getString(), args[1].getString(), args[2].getString(), args[3].getString(),
        args[4].getString());
  });
}

int TeskCommandsFactory::RemoveCoexistenceProducts(const std::vector<TeskCmdDataType>& args,
                                                   LogAppender& sink, TeskProperty&,
                                                   std::vector<TeskCommand*>& commands) {
  if (args.size() != 1) return kWrongArgumentCount;
  return appendCommand(commands, [&] {
    return new (std::nothrow) TeskVASKRemovePayloadDataCommand(sink, args[0].getString());
  });
}

extern "C" int GetCommandObject(unsigned int index, const std::vector<TeskCmdDataType>& args,
                                LogAppender& sink, TeskProperty& properties,
                                std::vector<TeskCommand*>& commands) {
  // This outer guard also covers the look-up and the count check, so that no exception leaves
  // through the C entry point.
  return tesk::guarded(TeskCommandsFactory::kNoCommandObject, [&] {
    return TeskCommandsFactory::GetCommand(index, args, sink, properties, commands);
  });
}
