// REGISTRY.DAT: fixed records of 3790 bytes. Record 0 is the header, records
// 1..N the users' registries (append-only; a user's registry is the newest
// record with that name). Shared by the door and the setup program's reset.
//
// RegistryRecord (records 1..N):
//      0  str20   name
//     21  uint16  icon (1..15, 0 none)
//     23  uint16  answerCount (0..15)
//     25 + 251(k-1)  str250  answer k, k = 1..15
// RegistryHeader (record 0):
//      0  str20   signature "QX_DATABASE v0.5a"
//     23  uint16  recordCount
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ziq {

inline constexpr size_t kRegistryRecordSize = 3790;
inline constexpr size_t kRegistryAnswers = 15;
inline constexpr std::string_view kRegistrySignature = "QX_DATABASE v0.5a";

struct RegistryRecord {
  static constexpr size_t kName = 0, kNameCap = 20;
  static constexpr size_t kIcon = 21, kAnswerCount = 23;
  static constexpr size_t kAnswers = 25, kAnswerSize = 251, kAnswerCap = 250;

  std::array<uint8_t, kRegistryRecordSize> bytes{};

  std::string Name() const;
  uint16_t Icon() const;
  uint16_t AnswerCount() const;
  std::string Answer(size_t k) const;  // k = 1..15
  void SetName(std::string_view v);    // cut to 20
  void SetIcon(uint16_t v);
  void SetAnswerCount(uint16_t v);
  void SetAnswer(size_t k, std::string_view v);  // cut to 250
};

struct RegistryHeader {
  static constexpr size_t kSignature = 0, kSignatureCap = 20;
  static constexpr size_t kRecordCount = 23;

  std::array<uint8_t, kRegistryRecordSize> bytes{};

  std::string Signature() const;
  uint16_t RecordCount() const;
  void SetSignature(std::string_view v);
  void SetRecordCount(uint16_t v);
};

// The header of an empty registry: the signature and a count of 0.
RegistryHeader EmptyRegistryHeader();

}  // namespace ziq
