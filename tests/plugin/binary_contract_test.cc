// Hosts built apart from the library call commands and log sinks through
// vtable slots and reach into TeskCommand's fields by offset. These tests
// pin that layout for the x86-64 C++ ABI, where a pointer to a virtual
// member function holds 1 + the byte offset of its slot.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/recording_log.h"
#include "vask/data_store.h"
#include "vask/log_appender.h"
#include "vask/tesk_cmd_data_type.h"
#include "vask/tesk_command.h"

namespace {

#if defined(__x86_64__)
constexpr bool kKnownAbi = true;
#else
constexpr bool kKnownAbi = false;
#endif

// A pointer to a virtual member function has an odd first word, and the low bit tells it from an
// ordinary function's address: the third slot is stored as 2 * 8 + 1 = 17 and comes back as 16. A
// function that is not virtual, or a pointer that also adjusts this, gives -1, which matches no
// expected offset.
template <typename MemberFn>
std::ptrdiff_t slotOffset(MemberFn fn) {
  struct Raw {
    std::ptrdiff_t ptr;
    std::ptrdiff_t adj;
  } raw;
  static_assert(sizeof(fn) == sizeof(raw), "unexpected member pointer size");
  // Copying the bytes reads the representation without breaking the aliasing rules; the assertion
  // above makes sure that both words are filled and nothing is overrun.
  std::memcpy(&raw, &fn, sizeof raw);
  return raw.adj == 0 && (raw.ptr & 1) ? raw.ptr - 1 : -1;
}

constexpr std::ptrdiff_t kSlot = sizeof(void*);

// Reaches the protected members the way a derived command does.
class Probe : public TeskCommand {
 public:
  explicit Probe(LogAppender& sink) : TeskCommand(sink) {}
  std::string GetName() const override { return "Probe"; }
  // The protected functions can be named here through Probe, not through TeskCommand. An override
  // keeps the slot of the function it overrides, so these are TeskCommand's own slots.
  static std::ptrdiff_t doPerformSlot() { return slotOffset(&Probe::DoPerform); }
  static std::ptrdiff_t doRollbackSlot() { return slotOffset(&Probe::DoRollback); }
  static std::ptrdiff_t doCommitSlot() { return slotOffset(&Probe::DoCommit); }
  std::ptrdiff_t performedOffset() const {
    return reinterpret_cast<const char*>(&performed) - reinterpret_cast<const char*>(this);
  }
  // The distance is counted from the TeskCommand part, the point from which a host holding a
  // TeskCommand pointer would count.
  std::ptrdiff_t sequenceOffset() const {
    return reinterpret_cast<const char*>(&installSequenceNumber) -
           reinterpret_cast<const char*>(static_cast<const TeskCommand*>(this));
  }

 protected:
  bool DoPerform() override { return true; }
  bool DoRollback() override { return true; }
  bool DoCommit() override { return true; }
};

TEST(BinaryContract, LogAppenderSlotsFollowTheDestructor) {
  if (!kKnownAbi) GTEST_SKIP() << "layout pinned for x86-64 only";
  // Slots 0 and 1 hold the complete and deleting destructors.
  EXPECT_EQ(2 * kSlot, slotOffset(&LogAppender::WriteToLog));
  EXPECT_EQ(3 * kSlot, slotOffset(&LogAppender::AppendToLogEx));
}

TEST(BinaryContract, TeskCommandSlotsInContractOrder) {
  if (!kKnownAbi) GTEST_SKIP() << "layout pinned for x86-64 only";
  using TwoTexts = bool (TeskCommand::*)(std::string&, std::string&);
  using QueryList = bool (TeskCommand::*)(std::list<UninstallDBQuery>&);
  EXPECT_EQ(2 * kSlot, slotOffset(&TeskCommand::GetName));
  // GetUnistallDBQueryString is overloaded, so its address is ambiguous until a cast to an exact
  // signature picks one. Swapping the two declarations would swap slots 3 and 4.
  EXPECT_EQ(3 * kSlot, slotOffset(static_cast<TwoTexts>(&TeskCommand::GetUnistallDBQueryString)));
  EXPECT_EQ(4 * kSlot, slotOffset(static_cast<QueryList>(&TeskCommand::GetUnistallDBQueryString)));
  EXPECT_EQ(5 * kSlot, slotOffset(&TeskCommand::SetInstallSequenceNumber));
  EXPECT_EQ(6 * kSlot, slotOffset(&TeskCommand::GetInstallSequenceNumber));
  EXPECT_EQ(7 * kSlot, slotOffset(&TeskCommand::GetTargetFileName));
  EXPECT_EQ(8 * kSlot, Probe::doPerformSlot());
  EXPECT_EQ(9 * kSlot, Probe::doRollbackSlot());
  EXPECT_EQ(10 * kSlot, Probe::doCommitSlot());
}

TEST(BinaryContract, TeskCommandFieldsAfterTheVtablePointer) {
  if (!kKnownAbi) GTEST_SKIP() << "layout pinned for x86-64 only";
  vasktest::RecordingLog sink;
  Probe probe(sink);
  const TeskCommand& base = probe;
  const LogAppender* stored = nullptr;
  // Reads the pointer held 8 bytes in, right after the vtable pointer, without needing access to
  // the field by name.
  std::memcpy(&stored, reinterpret_cast<const char*>(&base) + kSlot, sizeof stored);
  EXPECT_EQ(static_cast<const LogAppender*>(&sink), stored);  // logAppender
  EXPECT_EQ(2 * kSlot, probe.performedOffset());
  // Both fields share one 8-byte unit: performed at 16, the sequence number at 20, and the object
  // ends at 24.
  EXPECT_EQ(2 * kSlot + 4, probe.sequenceOffset());
  EXPECT_EQ(3 * kSlot, static_cast<std::ptrdiff_t>(sizeof(TeskCommand)));
}

TEST(BinaryContract, TeskCmdDataTypeIsItsValue) {
  const TeskCmdDataType value(std::string("text"));
  EXPECT_EQ(sizeof(std::string), sizeof(TeskCmdDataType));
  // Equal sizes leave no room for another field or a vtable pointer, and equal addresses show that
  // getString returns a reference to the held string, not a copy.
  EXPECT_EQ(static_cast<const void*>(&value), static_cast<const void*>(&value.getString()));
}

// The data store's fields in their documented order and types, first; what
// the library keeps beside them is one pointer after them.
struct DocumentedDataStore {
  // Laid out by the same compiler, this structure yields the expected offsets, padding included:
  // status takes 4 bytes, and 4 more follow so that db is aligned at 8.
  int32_t status;
  sqlite3* db;
  bool suppressAutoBegin;
  std::vector<void*> pool;  // VaskiPool: its blocks alone
  std::string dirPath;
  std::string fileName;
  const char*** schemas;
  bool checkSchema;
  schemaType type;
};

template <typename Object, typename Field>
std::ptrdiff_t offsetIn(const Object& object, const Field& field) {
  return reinterpret_cast<const char*>(&field) - reinterpret_cast<const char*>(&object);
}

TEST(BinaryContract, DataStoreFieldsInTheirOrderFirst) {
  if (!kKnownAbi) GTEST_SKIP() << "layout pinned for x86-64 only";
  const VaskiDataStore store;
  const DocumentedDataStore documented{};
  EXPECT_EQ(sizeof(std::vector<void*>), sizeof(VaskiPool));
  EXPECT_EQ(0, offsetIn(store, store.status));
  EXPECT_EQ(offsetIn(documented, documented.db), offsetIn(store, store.db));
  EXPECT_EQ(offsetIn(documented, documented.suppressAutoBegin),
            offsetIn(store, store.suppressAutoBegin));
  EXPECT_EQ(offsetIn(documented, documented.pool), offsetIn(store, store.pool));
  EXPECT_EQ(offsetIn(documented, documented.dirPath), offsetIn(store, store.dirPath));
  EXPECT_EQ(offsetIn(documented, documented.fileName), offsetIn(store, store.fileName));
  EXPECT_EQ(offsetIn(documented, documented.schemas), offsetIn(store, store.schemas));
  EXPECT_EQ(offsetIn(documented, documented.checkSchema), offsetIn(store, store.checkSchema));
  EXPECT_EQ(offsetIn(documented, documented.type), offsetIn(store, store.type));
  EXPECT_EQ(sizeof(DocumentedDataStore) + sizeof(void*), sizeof(VaskiDataStore));
  // The figures for this ABI, as a host built apart would hard-code them.
  EXPECT_EQ(8, offsetIn(store, store.db));
  // suppressAutoBegin sits at 16, and alignment moves pool to 24; its 24 bytes put dirPath at 48.
  // Two 32-byte strings lead to schemas at 112, then checkSchema at 120 and type at 124. The
  // documented part ends at 128, and one more pointer makes 136.
  EXPECT_EQ(24, offsetIn(store, store.pool));
  EXPECT_EQ(48, offsetIn(store, store.dirPath));
  EXPECT_EQ(112, offsetIn(store, store.schemas));
  EXPECT_EQ(124, offsetIn(store, store.type));
  EXPECT_EQ(136u, sizeof(VaskiDataStore));
}

}  // namespace
