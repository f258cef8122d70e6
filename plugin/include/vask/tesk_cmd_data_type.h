// One argument value as the installer host hands it to a factory function.
// The value is one text; each factory function knows whether to read it as
// a plain text, a delimited list, or a list of key/value literals.
#ifndef VASK_PLUGIN_TESK_CMD_DATA_TYPE_H_
#define VASK_PLUGIN_TESK_CMD_DATA_TYPE_H_

#include <map>
#include <string>
#include <vector>

#include "vask/export.h"
#include "vask/host_inline.h"

class VASK_EXPORT TeskCmdDataType {
 public:
  VASK_HOST_INLINE TeskCmdDataType(const std::string& text) : value(text) {}
  VASK_HOST_INLINE TeskCmdDataType(const TeskCmdDataType& other) : value(other.value) {}
  TeskCmdDataType& operator=(const TeskCmdDataType&) = default;

  // The value unchanged.
  const std::string& getString() const;

  // Empties out and splits the value at every occurrence of delimiter
  // (see SplitStrings). True; false only when memory runs out.
  bool getVector(std::vector<std::string>& out, std::string delimiter) const;

  // Reads the value as comma-separated literals (see StringFindNextLiteral)
  // taken in pairs, key then text, into out: a later pair overwrites an
  // earlier one with the same key, a key that ends the value is dropped, and
  // entries already in out stay. True when at least one pair was stored.
  bool getMap(std::map<std::string, std::string>& out) const;

  // The text stored under key when the value holds key/value pairs (empty
  // when key is not among them), or the whole value when it holds none.
  std::string getLocalizedString(const std::string& key) const;

  // Appends one value per text of the null-terminated list first, ...;
  // returns the number appended (0 for a null first).
  static int InsertArgsToTeskCmdDTVec(std::vector<TeskCmdDataType>& vec, const char* first, ...);

 private:
  std::string value;
};

#endif  // VASK_PLUGIN_TESK_CMD_DATA_TYPE_H_
