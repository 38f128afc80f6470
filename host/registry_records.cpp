/*
 * Reads and writes the fields of registry records and of the registry's header directly in their
 * byte arrays, through the short-string and 16-bit helpers of host/bytes.h. No field is kept
 * decoded, so bytes that no setter touches stay as they were loaded.
 */
#include "host/registry_records.h"

#include "host/bytes.h"

namespace ziq {

namespace {
// Answers count from 1: answer 1 starts at 25 and answer 15 at 25 + 251 * 14 = 3539, ending
// exactly at the record's 3790 bytes. Callers check k first, because k = 0 would wrap k - 1
// around.
size_t AnswerOffset(size_t k) {
  return RegistryRecord::kAnswers + RegistryRecord::kAnswerSize * (k - 1);
}
}  // namespace

std::string RegistryRecord::Name() const { return GetShortString(&bytes[kName], kNameCap); }
uint16_t RegistryRecord::Icon() const { return Get16(&bytes[kIcon]); }
uint16_t RegistryRecord::AnswerCount() const { return Get16(&bytes[kAnswerCount]); }

std::string RegistryRecord::Answer(size_t k) const {
  if (k < 1 || k > kRegistryAnswers) return {};
  return GetShortString(&bytes[AnswerOffset(k)], kAnswerCap);
}

void RegistryRecord::SetName(std::string_view v) { PutShortString(&bytes[kName], kNameCap, v); }
void RegistryRecord::SetIcon(uint16_t v) { Put16(&bytes[kIcon], v); }
void RegistryRecord::SetAnswerCount(uint16_t v) { Put16(&bytes[kAnswerCount], v); }

void RegistryRecord::SetAnswer(size_t k, std::string_view v) {
  if (k < 1 || k > kRegistryAnswers) return;
  PutShortString(&bytes[AnswerOffset(k)], kAnswerCap, v);
}

std::string RegistryHeader::Signature() const {
  return GetShortString(&bytes[kSignature], kSignatureCap);
}
uint16_t RegistryHeader::RecordCount() const { return Get16(&bytes[kRecordCount]); }
void RegistryHeader::SetSignature(std::string_view v) {
  PutShortString(&bytes[kSignature], kSignatureCap, v);
}
void RegistryHeader::SetRecordCount(uint16_t v) { Put16(&bytes[kRecordCount], v); }

RegistryHeader EmptyRegistryHeader() {
  // The array starts zeroed, so all bytes outside the signature and count are 0.
  RegistryHeader header;
  header.SetSignature(kRegistrySignature);
  header.SetRecordCount(0);
  return header;
}

}  // namespace ziq
